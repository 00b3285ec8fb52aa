// The commands, each a few calls of the C API.
#include "commands.hpp"

#include "entries.hpp"
#include "interrupt.hpp"
#include "progress.hpp"
#include "terminal_text.hpp"

#include "vt_ftplib.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vt::tool {

namespace {

constexpr std::int32_t no_more_files = 18;

// The meter of the transfer under way; the library's user value is 32 bits wide, too
// narrow for a pointer on 64-bit systems, so the callback finds it here.
progress_meter* current_meter = nullptr;

void VT_CALLBACK_CONV on_progress(std::int32_t, std::uint8_t* abort_flag, std::int64_t total,
                                  std::int64_t done) {
    if (interrupt_requested()) {
        *abort_flag = 1;
    }
    if (current_meter != nullptr) {
        current_meter->update(done, total);
    }
}

std::string describe(const command& cmd) {
    std::string text(verb_name(cmd.what));
    for (const auto& arg : cmd.args) {
        text += ' ';
        text += one_line(arg);
    }
    return text;
}

outcome report(const command& cmd, std::int32_t code) {
    std::string message = "vtftp: " + describe(cmd) + ": failed";
    if (code != VT_FTP_ERROR_RAISED) {
        message += " (code " + std::to_string(code) + ")";
    }
    const std::string why = last_failure_text();
    if (!why.empty()) {
        message += ": " + why;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    return outcome::failed;
}

outcome local_failure(const command& cmd, const std::string& what) {
    std::fprintf(stderr, "vtftp: %s: %s\n", describe(cmd).c_str(), one_line(what).c_str());
    return outcome::failed;
}

outcome from_code(const command& cmd, std::int32_t code) {
    return code == 0 ? outcome::ok : report(cmd, code);
}

outcome from_answer(bool yes) {
    std::fputs(yes ? "yes\n" : "no\n", stdout);
    return yes ? outcome::ok : outcome::answer_no;
}

std::string base_name(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    const auto slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

// Writes the listing with Unix line ends and a final one.
// The listing as the server sent it, with Unix line ends; on a terminal, control bytes
// from the server are shown escaped rather than sent to it raw.
void print_listing(std::string_view text) {
    std::string out;
    if (isatty(STDOUT_FILENO) != 0) {
        out = escaped_for_terminal(text);
    } else {
        out.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            out += text[i];
        }
    }
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

outcome run_ls(const command& cmd, const options& opts) {
    char* listing = nullptr;
    std::int32_t length = 0;
    const std::string dir = cmd.args.empty() ? std::string() : cmd.args[0];
    const std::int32_t code = GetFTPDirectory(dir.c_str(), &listing, &length);
    if (code == VT_FTP_ERROR_RAISED) {
        return report(cmd, code);
    }
    // The system engine ends the listing of an empty directory with "no more files";
    // any other code without a listing means the directory could not be listed. (The
    // socket backend's code is whatever the system left and tells nothing.)
    if (opts.backend == backend_kind::system && length == 0 && code != 0 && code != no_more_files) {
        return report(cmd, code);
    }
    if (listing != nullptr && length > 0) {
        print_listing(std::string_view(listing, static_cast<std::size_t>(length)));
    }
    return outcome::ok;
}

// Runs one transfer with the progress display and turns its result into an outcome.
template <typename Transfer>
outcome run_transfer(const command& cmd, const options& opts, const std::string& label,
                     Transfer transfer) {
    progress_meter meter(label, !opts.quiet);
    current_meter = &meter;
    const std::int32_t code = transfer(&on_progress);
    current_meter = nullptr;
    if (interrupt_requested()) {
        return outcome::interrupted;
    }
    if (code == 0) {
        meter.finish();
        return outcome::ok;
    }
    return report(cmd, code);
}

outcome run_get(const command& cmd, const options& opts) {
    const std::string& remote = cmd.args[0];
    std::string local = cmd.args.size() > 1 ? cmd.args[1] : base_name(remote);
    std::error_code ec;
    if (std::filesystem::is_directory(local, ec)) {
        local = (std::filesystem::path(local) / base_name(remote)).string();
    }
    if (local.empty() || local == "/") {
        return local_failure(cmd, "cannot name a local file after '" + remote + "'");
    }
    return run_transfer(cmd, opts, base_name(remote), [&](ProgressCallback callback) {
        return DownloadFTPFile(local.c_str(), remote.c_str(), callback, 0);
    });
}

outcome run_put(const command& cmd, const options& opts) {
    const std::string& local = cmd.args[0];
    const std::string remote = cmd.args.size() > 1 ? cmd.args[1] : base_name(local);
    std::error_code ec;
    const auto status = std::filesystem::status(local, ec);
    if (ec) {
        return local_failure(cmd, "cannot read " + local + ": " + ec.message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        return local_failure(cmd, local + " is not a regular file");
    }
    std::FILE* probe = std::fopen(local.c_str(), "rb");
    if (probe == nullptr) {
        return local_failure(cmd, "cannot read " + local + ": " +
                                      std::error_code(errno, std::generic_category()).message());
    }
    std::fclose(probe);
    return run_transfer(cmd, opts, base_name(local), [&](ProgressCallback callback) {
        return UploadFTPFile(local.c_str(), remote.c_str(), callback, 0);
    });
}

// Ends an enumeration whatever way find leaves.
class find_closer {
public:
    explicit find_closer(FTPSearchRecord& record) : FRecord(record) {}
    ~find_closer() { FTPFindClose(&FRecord); }
    find_closer(const find_closer&) = delete;
    find_closer& operator=(const find_closer&) = delete;

private:
    FTPSearchRecord& FRecord;
};

outcome run_find(const command& cmd) {
    std::uint32_t wanted = 0;
    wanted |= cmd.dirs ? VT_FTP_ATTR_DIRECTORY : 0u;
    wanted |= cmd.hidden ? VT_FTP_ATTR_HIDDEN : 0u;
    wanted |= cmd.system ? VT_FTP_ATTR_SYSTEM : 0u;
    // The enumeration takes every name from the root; without a name it is the root
    // itself (an empty name would be an empty CWD, which many servers refuse).
    const std::string dir = cmd.args.empty() ? std::string("/") : cmd.args[0];
    FTPSearchRecord record{};
    std::vector<find_entry> entries;
    std::int32_t code = FTPFindFirst(dir.c_str(), wanted, &record);
    find_closer closer(record);
    while (code == 0) {
        find_entry entry;
        entry.name = record.EntryName != nullptr ? record.EntryName : record.EntryData.cFileName;
        entry.size =
            (static_cast<std::uint64_t>(record.EntryData.nFileSizeHigh) << 32) | record.SizeLow;
        entry.attributes = record.Attributes;
        entry.dos_date_time = record.DosDateTime;
        entries.push_back(std::move(entry));
        code = FTPFindNext(&record);
    }
    if (code != no_more_files) {
        return report(cmd, code);
    }
    if (cmd.json) {
        const std::string text = format_entries_json(entries);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        for (const auto& entry : entries) {
            std::printf("%s\n", format_entry_line(entry).c_str());
        }
    }
    return outcome::ok;
}

} // namespace

std::string last_failure_text() {
    if (const char* error = GetLastFTPError(); error != nullptr && *error != '\0') {
        return one_line(error);
    }
    const char* response = GetLastFTPResponse();
    std::string text = response != nullptr ? one_line(response) : std::string();
    // The system engine explains its last recorded code; after a step that records none
    // (a listing, an enumeration) that is the success text, which explains nothing.
    if (text.size() >= 8 && text.compare(text.size() - 8, 8, "(Code 0)") == 0) {
        return {};
    }
    return text;
}

ftp_session::~ftp_session() {
    if (FOpen) {
        FinalizeFTPSession();
    }
}

bool ftp_session::open(const options& opts, const server_address& address,
                       const account_choice& account) {
    const std::uint8_t mode =
        opts.backend == backend_kind::socket ? VT_FTP_SESSION_SOCKET : VT_FTP_SESSION_SYSTEM;
    std::uint8_t proxy = VT_FTP_PROXY_SYSTEM;
    if (opts.proxy == proxy_choice::direct) {
        proxy = VT_FTP_PROXY_DIRECT;
    } else if (opts.proxy == proxy_choice::given) {
        proxy = VT_FTP_PROXY_GIVEN;
    }
    const std::string port = std::to_string(address.port);
    const char* proxy_port = opts.proxy_port ? opts.proxy_port->c_str() : nullptr;
    FOpen = true; // the session counts as open even when the login fails
    const std::int32_t code = InitializeFTPSession(
        mode, proxy, address.host.c_str(), account.user.c_str(), account.password.c_str(),
        port.c_str(), opts.proxy_host.c_str(), proxy_port, 0, 0, opts.passive ? 1 : 0);
    if (code == 0) {
        return true;
    }
    std::string message = "vtftp: cannot log in to " + one_line(address.host) + ":" + port;
    if (code != VT_FTP_ERROR_RAISED) {
        message += " (code " + std::to_string(code) + ")";
    }
    if (const std::string why = last_failure_text(); !why.empty()) {
        message += ": " + why;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    return false;
}

outcome run_command(const command& cmd, const options& opts) {
    switch (cmd.what) {
    case verb::ls:
        return run_ls(cmd, opts);
    case verb::get:
        return run_get(cmd, opts);
    case verb::put:
        return run_put(cmd, opts);
    case verb::rm:
        return from_code(cmd, DeleteFTPFile(cmd.args[0].c_str()));
    case verb::rmdir:
        return from_code(cmd, DeleteFTPFolder(cmd.args[0].c_str()));
    case verb::mkdir:
        return from_code(cmd, CreateFTPFolder(cmd.args[0].c_str()));
    case verb::mv:
        return from_code(cmd, RenameFTPFile(cmd.args[0].c_str(), cmd.args[1].c_str()));
    case verb::exists:
        return from_answer(ExistsFTPFile(cmd.args[0].c_str()) == 1);
    case verb::isdir:
        return from_answer(FTPDirectoryExists(cmd.args[0].c_str()) != 0);
    case verb::find:
        return run_find(cmd);
    case verb::can_write:
        return from_answer(TestWriteToFTP(cmd.args[0].c_str()) != 0);
    }
    return outcome::failed;
}

} // namespace vt::tool
