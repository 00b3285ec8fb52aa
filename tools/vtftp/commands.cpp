// The commands, each a few calls of the vt_ftp interface.
#include "commands.hpp"

#include "entries.hpp"
#include "interrupt.hpp"
#include "mirror.hpp"
#include "progress.hpp"
#include "terminal_text.hpp"
#include "transfer.hpp"

#include "vt_ftp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <glob.h>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vt::tool {

namespace fs = std::filesystem;

// Carries out parsed commands on one library session and turns each result into an exit status. A
// session is built from a connect_spec and must be opened first; run_command then picks a helper
// by verb. Most library results pass through from_result and fail_with, which print one line and
// take the status from status_for. A server refusal is a failure for a command but the answer "no"
// for a probe, after which a script may go on. The working directory outlives a command: cd stores
// it in FWorkDir so that reopen can return to it.
int status_for(int result) {
    switch (result) {
    case VT_FTP_OK:
        return exit_ok;
    case VT_FTP_E_USAGE:
        return exit_usage;
    case VT_FTP_E_RESOLVE:
    case VT_FTP_E_CONNECT:
    case VT_FTP_E_PROXY:
        return exit_connect;
    case VT_FTP_E_LOGIN:
        return exit_login;
    case VT_FTP_E_LOCAL:
        return exit_local;
    case VT_FTP_E_TIMEOUT:
        return exit_timeout;
    case VT_FTP_E_TLS:
    case VT_FTP_E_CERT:
        return exit_tls;
    case VT_FTP_E_PARTIAL:
    case VT_FTP_E_CLOSED:
        return exit_incomplete;
    // The library reports a cancelled call the same way whatever stopped it, so the interrupt flag
    // decides: 130 after an interrupt, otherwise 1.
    case VT_FTP_E_CANCELLED:
        return interrupt_requested() ? exit_interrupted : exit_refused;
    default:
        return exit_refused;
    }
}

// Picks the text by result code: the server's reply for a refusal or a failed login, fixed words
// for the known causes, and the library's own error text for the rest. Call it before another
// library call on the session, since it reads the error and reply held there now.
std::string cause_text(vt_ftp* s, int result) {
    const std::string error = one_line(vt_ftp_error(s));
    const std::string reply = one_line(vt_ftp_reply(s));
    switch (result) {
    case VT_FTP_E_REFUSED:
    case VT_FTP_E_LOGIN:
        return reply.empty() ? "the server refused" : "the server refused: " + reply;
    case VT_FTP_E_RESOLVE:
        return "host name not found";
    case VT_FTP_E_CONNECT: {
        // The engines word the system's reason differently; name it plainly.
        std::string lower = error;
        // Lower case lets one search word match however the engine capitalises it. The cast to
        // unsigned char is required, as tolower is undefined for negative char values.
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower.find("refused") != std::string::npos) {
            return "connection refused";
        }
        if (lower.find("unreachable") != std::string::npos) {
            return "network unreachable";
        }
        if (lower.find("reset") != std::string::npos) {
            return "connection reset";
        }
        return "the connection could not be made";
    }
    case VT_FTP_E_TIMEOUT:
        return "timed out: no answer within the timeout";
    case VT_FTP_E_CANCELLED:
        return "interrupted";
    case VT_FTP_E_PARTIAL:
        return "transfer incomplete: it ended before the announced size";
    case VT_FTP_E_CLOSED:
        return "transfer incomplete: the connection was closed" +
               (reply.empty() ? std::string() : " (last reply: " + reply + ")");
    default:
        // With no error text on the session, the library's general wording for the code keeps the
        // line from ending in nothing.
        return error.empty() ? std::string(vt_ftp_strerror(result)) : error;
    }
}

namespace {

// A rejected option gives a warning and the session carries on without it. Options that must not
// be dropped silently, such as tls and the trace file, are set directly in open() and end it on
// failure.
void set_option(vt_ftp* s, const char* name, const std::string& value) {
    if (vt_ftp_set(s, name, value.c_str()) != VT_FTP_OK) {
        std::fprintf(stderr, "vtftp: warning: %s\n", one_line(vt_ftp_error(s)).c_str());
    }
}

} // namespace

// FSpec is a reference, not a copy, so the spec must outlive the session. A failed allocation
// leaves FHandle null, which open() reports.
ftp_session::ftp_session(const connect_spec& spec) : FSpec(spec) {
    FHandle = vt_ftp_new(spec.opts.backend == backend_kind::socket ? VT_FTP_ENGINE_SOCKET
                                                                   : VT_FTP_ENGINE_SYSTEM);
    if (FHandle != nullptr) {
        watch_session(FHandle);
    }
}

ftp_session::~ftp_session() {
    if (FHandle != nullptr) {
        // Taken off the watch list before it is freed, so that an interrupt never reaches a handle
        // that is gone.
        unwatch_session(FHandle);
        vt_ftp_free(FHandle);
    }
}

// Applies every option first and connects last. reopen() runs it again on the same handle, so each
// option must bear being set twice.
int ftp_session::open() {
    if (FHandle == nullptr) {
        std::fputs("vtftp: out of memory\n", stderr);
        return exit_refused;
    }
    const options& o = FSpec.opts;
    set_option(FHandle, "passive", o.passive ? "yes" : "no");
    set_option(FHandle, "ip",
               o.family == ip_family::v4   ? "4"
               : o.family == ip_family::v6 ? "6"
                                           : "any");
    if (o.timeout) {
        set_option(FHandle, "timeout", *o.timeout);
    }
    if (o.connect_timeout) {
        set_option(FHandle, "connect_timeout", *o.connect_timeout);
    }
    if (o.proxy == proxy_choice::direct) {
        set_option(FHandle, "proxy", "none");
    } else if (o.proxy == proxy_choice::given) {
        // The port is added after a colon only when one was given; otherwise the library is left
        // to choose it.
        set_option(FHandle, "proxy",
                   "ftp://" + o.proxy_host + (o.proxy_port ? ":" + *o.proxy_port : ""));
    } else {
        set_option(FHandle, "proxy", "system");
    }
    // A trace file wins over verbose: with both set, only the file is used. Failing to write it
    // ends the open with the local status, before any connection is made.
    if (!o.trace_file.empty()) {
        if (vt_ftp_set(FHandle, "trace", o.trace_file.c_str()) != VT_FTP_OK) {
            std::fprintf(stderr, "vtftp: cannot write the trace to %s\n",
                         one_line(o.trace_file).c_str());
            return exit_local;
        }
    } else if (o.verbose) {
        set_option(FHandle, "trace", "-");
    }
    const server_address& a = FSpec.address;
    using scheme = server_address::tls_scheme;
    // TLS is on if either the options or the address ask for it. The implicit form is used only
    // when the address says so; the option alone gives the explicit one.
    const bool tls = o.tls || a.tls != scheme::none;
    if (tls) {
        // A failure here returns at once, so a session that was asked to use TLS never goes on to
        // connect without it.
        if (vt_ftp_set(FHandle, "tls", a.tls == scheme::implicit_tls ? "implicit" : "explicit") !=
            VT_FTP_OK) {
            std::fprintf(stderr, "vtftp: %s\n", one_line(vt_ftp_error(FHandle)).c_str());
            return exit_usage;
        }
        if (!o.cacert.empty()) {
            set_option(FHandle, "tls_ca_file", o.cacert);
        }
        if (o.insecure) {
            set_option(FHandle, "tls_verify", "no");
        }
    }
    const account_choice& acc = FSpec.account;
    const char* user = acc.user.empty() ? nullptr : acc.user.c_str();
    // The password is null only when user and password are both empty. A named user with an empty
    // password passes "", so the library can tell an empty password from none.
    const char* password =
        acc.user.empty() && acc.password.empty() ? nullptr : acc.password.c_str();
    const int rc = vt_ftp_connect(FHandle, a.host.c_str(), a.port, user, password);
    if (rc == VT_FTP_OK) {
        return exit_ok;
    }
    const std::string where = one_line(a.host) + " port " + std::to_string(a.port);
    if (rc == VT_FTP_E_LOGIN) {
        std::fprintf(stderr, "vtftp: cannot log in to %s as %s: %s\n", where.c_str(),
                     one_line(user != nullptr ? user : "anonymous").c_str(),
                     cause_text(FHandle, rc).c_str());
    } else if (rc == VT_FTP_E_CANCELLED) {
        std::fputs("vtftp: interrupted\n", stderr);
    } else {
        std::fprintf(stderr, "vtftp: cannot connect to %s: %s\n", where.c_str(),
                     cause_text(FHandle, rc).c_str());
    }
    return status_for(rc);
}

// Quits, runs open() with all its options, then enters FWorkDir. open() prints its own failures; a
// refused directory change gives exit_refused without a message.
int ftp_session::reopen() {
    vt_ftp_quit(FHandle);
    if (const int status = open(); status != exit_ok) {
        return status;
    }
    if (!FWorkDir.empty() && vt_ftp_cwd(FHandle, FWorkDir.c_str()) != VT_FTP_OK) {
        return exit_refused;
    }
    return exit_ok;
}

namespace {

// Rebuilds the command as typed, for example "get a b", as the prefix of its messages. one_line is
// applied to each argument so that the report stays on one line.
std::string describe(const command& cmd) {
    std::string text(verb_name(cmd.what));
    for (const auto& arg : cmd.args) {
        text += ' ';
        text += one_line(arg);
    }
    return text;
}

// An interrupt returns its status without a message; every other cause is printed. Both set go_on
// to false, so the script stops.
outcome fail_with(const std::string& what, vt_ftp* s, int rc) {
    if (rc == VT_FTP_E_CANCELLED && interrupt_requested()) {
        return {exit_interrupted, false};
    }
    std::fprintf(stderr, "vtftp: %s: %s\n", what.c_str(), cause_text(s, rc).c_str());
    return {status_for(rc), false};
}

outcome from_result(const command& cmd, vt_ftp* s, int rc) {
    return rc == VT_FTP_OK ? outcome{} : fail_with(describe(cmd), s, rc);
}

outcome local_failure(const command& cmd, const std::string& what) {
    std::fprintf(stderr, "vtftp: %s: %s\n", describe(cmd).c_str(), one_line(what).c_str());
    return {exit_local, false};
}

// "no" carries status 1, like a refusal, but go_on stays true: the probe itself worked.
outcome answer(bool yes) {
    std::fputs(yes ? "yes\n" : "no\n", stdout);
    return yes ? outcome{} : outcome{exit_refused, true};
}

// Names and listings from the server: escaped on a terminal, raw into a pipe.
void print_server_text(std::string_view text) {
    std::string out;
    if (isatty(STDOUT_FILENO) != 0) {
        out = escaped_for_terminal(text);
    } else {
        out.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Only the CR of a CR LF pair is dropped; a CR on its own is part of the data and
            // stays.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            out += text[i];
        }
    }
    // Empty text prints nothing at all, while other text gets a final newline if it lacks one.
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Writes a listing to standard output as it arrives, with Unix line ends, escaped on a
// terminal: nothing of it is held in memory beyond one piece. A CR or a UTF-8 lead byte
// at the end of a piece waits for the next, as it may start a pair.
class listing_writer {
public:
    listing_writer() : FTerminal(isatty(STDOUT_FILENO) != 0) {}
    // Joins the piece to what was held back, writes all but a doubtful last byte and keeps that
    // byte. Pieces "a\r" and "\nb" write "a", hold the CR, then see "\r\nb" whole and write "\nb".
    void add(std::string_view piece) {
        FHeld.append(piece);
        std::size_t keep = 0;
        if (!FHeld.empty() &&
            (FHeld.back() == '\r' || static_cast<unsigned char>(FHeld.back()) == 0xC2)) {
            keep = 1;
        }
        write(std::string_view(FHeld).substr(0, FHeld.size() - keep));
        // Erased only after the write, because the view passed to write() points into FHeld.
        FHeld.erase(0, FHeld.size() - keep);
    }
    // Must follow the last add(), or a byte still held back is lost. It ends the output with a
    // newline if something was written without one; an empty listing stays empty.
    void finish() {
        write(FHeld);
        FHeld.clear();
        if (FWrote && !FEndedWithLineFeed) {
            std::fputc('\n', stdout);
        }
    }

private:
    void write(std::string_view text) {
        // A piece of one held byte arrives here as empty text. Returning early keeps the flags
        // describing the last text really written.
        if (text.empty()) {
            return;
        }
        std::string out;
        if (FTerminal) {
            out = escaped_for_terminal(text);
        } else {
            out.reserve(text.size());
            std::size_t from = 0;
            // Copies the runs between pairs. For "a\r\nb" the match at 1 appends "a" and sets from
            // to 2, so the LF opens the next run and the tail "\nb" is appended after the loop.
            for (std::size_t i = 0; i + 1 < text.size(); ++i) {
                if (text[i] == '\r' && text[i + 1] == '\n') {
                    out.append(text.substr(from, i - from));
                    from = i + 1;
                }
            }
            out.append(text.substr(from));
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        FWrote = true;
        FEndedWithLineFeed = !out.empty() && out.back() == '\n';
    }

    bool FTerminal;
    // Between calls to add() this holds at most one byte.
    std::string FHeld;
    bool FWrote = false;
    bool FEndedWithLineFeed = false;
};

// Three forms: long output streams as it arrives, JSON gathers and sorts entries, and plain output
// sorts names only. JSON wins when both it and the long form are asked for.
outcome run_ls(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    const char* dir = cmd.args.empty() ? "" : cmd.args[0].c_str();
    if (cmd.long_list && !cmd.json) {
        listing_writer writer;
        const int rc = vt_ftp_list_raw(
            s, dir,
            [](void* user, const char* data, std::size_t n) {
                static_cast<listing_writer*>(user)->add(std::string_view(data, n));
                return 0;
            },
            &writer);
        // Called before the result is checked, so that a listing cut short still shows all that
        // arrived, ahead of the error line.
        writer.finish();
        if (rc != VT_FTP_OK) {
            return from_result(cmd, s, rc);
        }
        return {};
    }
    if (cmd.json) {
        std::vector<find_entry> entries;
        const int rc = list_entries(s, dir, entries);
        if (rc != VT_FTP_OK) {
            return from_result(cmd, s, rc);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const find_entry& a, const find_entry& b) { return a.name < b.name; });
        const std::string text = format_entries_json(entries);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return {};
    }
    // Names only: kept as one text, printed a piece at a time.
    name_list names;
    const int rc = list_names(s, dir, names);
    if (rc != VT_FTP_OK) {
        return from_result(cmd, s, rc);
    }
    names.sort();
    std::string piece;
    for (std::size_t i = 0; i < names.size(); ++i) {
        piece += names.line(i);
        // Printed when 64 KiB have gathered and at the last name, so no remainder is left behind.
        // Cuts fall only between names, as print_server_text ends its text with a newline and
        // would split a name cut in two.
        if (piece.size() >= 64 * 1024 || i + 1 == names.size()) {
            print_server_text(piece);
            piece.clear();
        }
    }
    return {};
}

// find: every entry under dir, depth first, each directory's entries by name.
int walk(vt_ftp* s, const std::string& dir, const std::string& shown,
         std::vector<find_entry>& out) {
    std::vector<find_entry> entries;
    // The first directory that cannot be listed ends the whole walk, at every level.
    if (const int rc = list_entries(s, dir, entries); rc != VT_FTP_OK) {
        return rc;
    }
    std::sort(entries.begin(), entries.end(),
              [](const find_entry& a, const find_entry& b) { return a.name < b.name; });
    for (auto& e : entries) {
        // Saved because e.name is overwritten with the path to show, while the path for the server
        // is still built from the bare name.
        const std::string name = e.name;
        e.name = shown.empty() ? name : join_path(shown, name);
        // Only entries of kind dir are entered; other kinds are listed and not followed.
        const bool descend = e.kind == entry_kind::dir;
        out.push_back(e);
        if (descend) {
            // An empty dir stands for the working directory, where the bare name is already a
            // usable path.
            const std::string below = dir.empty() ? name : join_path(dir, name);
            if (const int rc = walk(s, below, out.back().name, out); rc != VT_FTP_OK) {
                return rc;
            }
        }
    }
    return VT_FTP_OK;
}

outcome run_find(const command& cmd, ftp_session& session) {
    const std::string dir = cmd.args.empty() ? std::string() : cmd.args[0];
    std::vector<find_entry> entries;
    // Nothing is printed until the walk has succeeded, so a failure halfway leaves standard output
    // empty instead of showing part of the tree.
    if (const int rc = walk(session.handle(), dir, dir, entries); rc != VT_FTP_OK) {
        return from_result(cmd, session.handle(), rc);
    }
    if (cmd.json) {
        const std::string text = format_entries_json(entries);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return {};
    }
    std::string lines;
    for (const auto& e : entries) {
        lines += format_entry_line(e) + "\n";
    }
    print_server_text(lines);
    return {};
}

// The local name for a download: LOCAL, else the remote base name; inside LOCAL when it
// is a directory.
std::string local_name_for(const std::string& remote, const std::string& given) {
    std::string local = given.empty() ? base_name(remote) : given;
    std::error_code ec;
    // The error_code form does not throw. A path that is missing or cannot be examined counts as
    // no directory and is used as the file name itself.
    if (!given.empty() && fs::is_directory(local, ec)) {
        local = (fs::path(local) / base_name(remote)).string();
    }
    return local;
}

outcome run_get(const command& cmd, ftp_session& session) {
    const std::string& remote = cmd.args[0];
    const std::string given = cmd.args.size() > 1 ? cmd.args[1] : std::string();
    if (given == "-") {
        return transfer_to_stdout(describe(cmd), session, remote);
    }
    const std::string local = local_name_for(remote, given);
    // Without LOCAL the name comes from the remote path, which may leave nothing or a directory
    // name. That is caught before the server is asked for anything.
    if (local.empty() || local == "/" || local == "." || local == "..") {
        return local_failure(cmd, "cannot name a local file after '" + remote + "'");
    }
    // The last two fields are resume and append; a download has no append, so it is always false
    // here.
    transfer_job job{transfer_job::direction::download, remote, local, cmd.resume, false};
    return run_transfer(describe(cmd), session, job);
}

outcome run_put(const command& cmd, ftp_session& session) {
    const std::string& local = cmd.args[0];
    const std::string remote = cmd.args.size() > 1 ? cmd.args[1] : base_name(local);
    if (local == "-") {
        return transfer_from_stdin(describe(cmd), session, remote, cmd.append);
    }
    std::error_code ec;
    // Checked before any transfer, so that a missing file or a directory is reported as a local
    // failure. fs::status follows symbolic links, so a link to a regular file is accepted.
    const auto status = fs::status(local, ec);
    if (ec) {
        return local_failure(cmd, "cannot read " + local + ": " + ec.message());
    }
    if (!fs::is_regular_file(status)) {
        return local_failure(cmd, local + " is not a regular file");
    }
    transfer_job job{transfer_job::direction::upload, remote, local, cmd.resume, cmd.append};
    return run_transfer(describe(cmd), session, job);
}

outcome run_mget(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    const std::string& pattern = cmd.args[0];
    const auto slash = pattern.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string glob = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<find_entry> entries;
    if (const int rc = list_entries(s, dir, entries); rc != VT_FTP_OK) {
        return from_result(cmd, s, rc);
    }
    std::sort(entries.begin(), entries.end(),
              [](const find_entry& a, const find_entry& b) { return a.name < b.name; });
    std::size_t matched = 0;
    for (const auto& e : entries) {
        // With FNM_PERIOD a leading dot must be matched by a dot in the pattern: "*" skips
        // ".profile", ".*" takes it.
        if (e.kind == entry_kind::dir || fnmatch(glob.c_str(), e.name.c_str(), FNM_PERIOD) != 0) {
            continue;
        }
        ++matched;
        // Built only to describe the transfer, so that messages name the single file and not the
        // pattern.
        command one{verb::get, {dir + e.name, e.name}};
        one.resume = cmd.resume;
        transfer_job job{transfer_job::direction::download, dir + e.name, e.name, cmd.resume,
                         false};
        // The first failed transfer ends the command, and later matches are not tried.
        if (auto result = run_transfer(describe(one), session, job); result.status != exit_ok) {
            return result;
        }
    }
    // Finding nothing is a failure with status 1, so a mistyped pattern does not pass for success.
    if (matched == 0) {
        std::fprintf(stderr, "vtftp: %s: no remote file matches\n", describe(cmd).c_str());
        return {exit_refused, false};
    }
    return {};
}

outcome run_mput(const command& cmd, ftp_session& session) {
    // Zeroed so that globfree below has defined fields to work on even if glob fails.
    glob_t found{};
    const int rc = ::glob(cmd.args[0].c_str(), 0, nullptr, &found);
    std::vector<std::string> files;
    // glob returns nonzero when nothing matches or it fails; the test of rc then skips the loop,
    // and both cases end as "no local file matches".
    for (std::size_t i = 0; rc == 0 && i < found.gl_pathc; ++i) {
        std::error_code ec;
        if (fs::is_regular_file(found.gl_pathv[i], ec)) {
            files.emplace_back(found.gl_pathv[i]);
        }
    }
    // The paths were copied into files first, because globfree releases gl_pathv.
    globfree(&found);
    if (files.empty()) {
        return local_failure(cmd, "no local file matches");
    }
    for (const auto& file : files) {
        command one{verb::put, {file}};
        // The remote name is the base name alone, so "out/a.txt" is stored as "a.txt" in the
        // session's working directory.
        transfer_job job{transfer_job::direction::upload, base_name(file), file, cmd.resume, false};
        if (auto result = run_transfer(describe(one), session, job); result.status != exit_ok) {
            return result;
        }
    }
    return {};
}

// Whether dir can be entered; the working directory stays as it was.
int probe_dir(vt_ftp* s, const std::string& dir, bool& yes) {
    const char* here = nullptr;
    if (const int rc = vt_ftp_pwd(s, &here); rc != VT_FTP_OK) {
        return rc;
    }
    // Copied, so that the way back does not depend on a library pointer staying valid across the
    // next call.
    const std::string back = here;
    const int rc = vt_ftp_cwd(s, dir.c_str());
    // A refusal is the answer here, not an error, and needs no way back since the directory did
    // not change.
    if (rc == VT_FTP_E_REFUSED) {
        yes = false;
        return VT_FTP_OK;
    }
    if (rc != VT_FTP_OK) {
        return rc;
    }
    yes = true;
    // Failing to return makes the whole probe fail, even though yes is set: later commands would
    // otherwise run in the wrong directory.
    return vt_ftp_cwd(s, back.c_str());
}

// Whether an entry of that name is listed in its directory.
int probe_name(vt_ftp* s, const std::string& path, bool& yes) {
    std::string trimmed = path;
    // Trailing slashes would leave an empty name: "/a/b/" becomes "/a/b", which gives dir "/a" and
    // name "b". The size test keeps a lone "/" whole.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    std::string dir = slash == std::string::npos ? std::string() : trimmed.substr(0, slash);
    // For "/a" the part before the slash is empty, which would mean the working directory; the
    // root has to be named.
    if (slash == 0) {
        dir = "/";
    }
    // These names need not appear in a listing, so they are tested by entering them.
    if (name.empty() || name == "." || name == ".." || trimmed == "/") {
        return probe_dir(s, trimmed, yes);
    }
    std::vector<find_entry> entries;
    const int rc = list_entries(s, dir, entries);
    // A directory that may not be listed counts as "no", the same answer as a missing entry.
    if (rc == VT_FTP_E_REFUSED) {
        yes = false;
        return VT_FTP_OK;
    }
    yes = std::any_of(entries.begin(), entries.end(),
                      [&](const find_entry& e) { return e.name == name; });
    return rc;
}

// Only an answer reaches answer(), where "no" lets the script go on. A probe that could not be
// carried out is a failure and stops it.
outcome run_probe(const command& cmd, ftp_session& session) {
    bool yes = false;
    const int rc = cmd.what == verb::isdir ? probe_dir(session.handle(), cmd.args[0], yes)
                                           : probe_name(session.handle(), cmd.args[0], yes);
    if (rc != VT_FTP_OK) {
        return from_result(cmd, session.handle(), rc);
    }
    return answer(yes);
}

// Writes and removes an empty file of a name of its own: inside NAME when it is a
// directory, else beside it; an existing file of the name is never touched.
outcome run_can_write(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    const std::string& name = cmd.args[0];
    bool is_dir = false;
    if (const int rc = probe_dir(s, name, is_dir); rc != VT_FTP_OK) {
        return from_result(cmd, s, rc);
    }
    std::string dir;
    if (is_dir) {
        dir = name;
    } else if (const auto slash = name.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : name.substr(0, slash);
    }
    const std::string probe_file =
        ".vtftp-write-probe-" + std::to_string(getpid()) + "-" + std::to_string(std::rand());
    const std::string remote = dir.empty() ? probe_file : join_path(dir, probe_file);
    local_temp_file empty;
    if (!empty.ok()) {
        return local_failure(cmd, "cannot create a temporary file: " + empty.error());
    }
    const int rc = vt_ftp_put(s, empty.path().c_str(), remote.c_str(), 0, nullptr, nullptr);
    // Only a refused upload means "no". Other results, such as a timeout, say nothing about write
    // access and are reported as failures.
    if (rc == VT_FTP_E_REFUSED) {
        return answer(false);
    }
    if (rc != VT_FTP_OK) {
        return from_result(cmd, s, rc);
    }
    // The upload proved write access, but a probe file left behind is reported by its path instead
    // of answering "yes", so that the user can remove it.
    if (const int removed = vt_ftp_delete(s, remote.c_str()); removed != VT_FTP_OK) {
        return fail_with(describe(cmd) + ": the probe " + one_line(remote) + " stays", s, removed);
    }
    return answer(true);
}

outcome run_mkdir(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    const std::string& path = cmd.args[0];
    if (!cmd.parents) {
        return from_result(cmd, s, vt_ftp_mkdir(s, path.c_str()));
    }
    // Each prefix in turn; one that exists already as a directory is fine.
    std::size_t at = path.front() == '/' ? 1 : 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const std::string prefix = path.substr(0, slash);
        // After the last part, at becomes size + 1 and ends the loop. "/a/b" yields "/a" with at
        // 3, then "/a/b" with at 5, past the size of 4.
        at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        // Doubled or trailing slashes give a prefix ending in a slash, whose directory was already
        // handled: "a//b" makes "a", skips "a/" and then makes "a//b".
        if (prefix.empty() || prefix.back() == '/') {
            continue;
        }
        const int rc = vt_ftp_mkdir(s, prefix.c_str());
        // A refusal can simply mean that the directory exists, so entering it decides whether to
        // go on. Other failures end the command at once.
        if (rc == VT_FTP_E_REFUSED) {
            bool exists = false;
            if (const int probed = probe_dir(s, prefix, exists); probed != VT_FTP_OK) {
                return from_result(cmd, s, probed);
            }
            if (!exists) {
                return fail_with(describe(cmd), s, rc);
            }
        } else if (rc != VT_FTP_OK) {
            return from_result(cmd, s, rc);
        }
    }
    return {};
}

// Joins the words with single spaces into one line, sends it and prints the server's reply.
outcome run_quote(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    std::string line;
    for (const auto& word : cmd.args) {
        line += (line.empty() ? "" : " ") + word;
    }
    const int rc = vt_ftp_quote(s, line.c_str());
    if (rc != VT_FTP_OK) {
        return from_result(cmd, s, rc);
    }
    const int code = vt_ftp_reply_code(s);
    // VT_FTP_OK alone does not mean that the server agreed, so the code is checked too: FTP
    // replies from 400 up are negative.
    if (code >= 400) {
        std::fprintf(stderr, "vtftp: %s: the server refused: %s\n", describe(cmd).c_str(),
                     one_line(vt_ftp_reply(s)).c_str());
        return {exit_refused, false};
    }
    print_server_text(vt_ftp_reply(s));
    return {};
}

} // namespace

// Dispatches by verb. Several cases index args without a check, and mv needs two, so the command
// must arrive with its argument count already verified.
outcome run_command(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    switch (cmd.what) {
    case verb::ls:
        return run_ls(cmd, session);
    case verb::get:
        return run_get(cmd, session);
    case verb::put:
        return run_put(cmd, session);
    case verb::mget:
        return run_mget(cmd, session);
    case verb::mput:
        return run_mput(cmd, session);
    case verb::cd: {
        const int rc = vt_ftp_cwd(s, cmd.args[0].c_str());
        const char* dir = nullptr;
        if (rc == VT_FTP_OK && vt_ftp_pwd(s, &dir) == VT_FTP_OK) {
            // Stores the path the server reports, not the argument: a relative one such as ".."
            // would mean nothing to reopen() after a new login.
            session.FWorkDir = dir;
        }
        return from_result(cmd, s, rc);
    }
    case verb::pwd: {
        const char* dir = nullptr;
        const int rc = vt_ftp_pwd(s, &dir);
        if (rc == VT_FTP_OK) {
            print_server_text(std::string(dir) + "\n");
        }
        return from_result(cmd, s, rc);
    }
    case verb::rm:
        return from_result(cmd, s, vt_ftp_delete(s, cmd.args[0].c_str()));
    case verb::rmdir:
        return from_result(cmd, s, vt_ftp_rmdir(s, cmd.args[0].c_str()));
    case verb::mkdir:
        return run_mkdir(cmd, session);
    case verb::mv:
        return from_result(cmd, s, vt_ftp_rename(s, cmd.args[0].c_str(), cmd.args[1].c_str()));
    case verb::size: {
        std::uint64_t size = 0;
        const int rc = vt_ftp_size(s, cmd.args[0].c_str(), &size);
        if (rc == VT_FTP_OK) {
            // The cast matches %llu, as uint64_t may be unsigned long on some platforms.
            std::printf("%llu\n", static_cast<unsigned long long>(size));
        }
        return from_result(cmd, s, rc);
    }
    case verb::mtime: {
        std::int64_t when = 0;
        const int rc = vt_ftp_mtime(s, cmd.args[0].c_str(), &when);
        if (rc == VT_FTP_OK) {
            std::printf("%sZ\n", format_utc_time(when, 'T').c_str());
        }
        return from_result(cmd, s, rc);
    }
    case verb::exists:
    case verb::isdir:
        return run_probe(cmd, session);
    case verb::find:
        return run_find(cmd, session);
    case verb::quote:
        return run_quote(cmd, session);
    case verb::mirror:
        return run_mirror(cmd, session);
    case verb::can_write:
        return run_can_write(cmd, session);
    }
    // Reached only by a verb without a case above; it stops the script.
    return {exit_refused, false};
}

} // namespace vt::tool
