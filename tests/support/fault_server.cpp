// The fault-injection FTP server: a well-behaved command loop over a fixed tree, with
// one armed fault applied at the first point of its phase.
#include "support/fault_server.hpp"

#include "support/files.hpp"
#include "support/scripted_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <sstream>

namespace vt::test {

namespace {

using clock = std::chrono::steady_clock;

// 262144 bytes, so a mid_data fault in a download of ref.bin comes after 131072 of them.
constexpr std::size_t reference_size = 256 * 1024;
constexpr std::size_t dir_entry_count = 300;
constexpr auto drip_pause = std::chrono::milliseconds(100);
// With drip_pause before each piece, 20 pieces spread the second half of a download over about two
// seconds.
constexpr int drip_pieces = 20;
constexpr std::string_view stranger_bytes = "STRANGER DATA, NOT THE FILE\r\n";
// An upload has to reach 65536 bytes for its mid_data fault to fire; a shorter one ends first and
// is stored as usual.
constexpr std::size_t upload_fault_at = 64 * 1024;

// Changes the ASCII letters alone, so how a command is recognised does not depend on the locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// A deadline that has passed gives 0 and not a negative number, because -1 is what this server
// passes to wait_any to wait without a limit.
int ms_until(clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Appends what has arrived (without blocking); false once the peer closed or failed.
bool drain(int fd, std::string& into) {
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // A result of 0 is the peer's orderly close, so errno counts only when n is negative. Nothing
    // to read yet and an interrupted call both return true, so true does not promise that bytes
    // were added.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

std::optional<endpoint> parse_port_argument(std::string_view arg) {
    int v[6];
    const char* p = arg.data();
    const char* end = arg.data() + arg.size();
    for (int i = 0; i < 6; ++i) {
        auto [next, ec] = std::from_chars(p, end, v[i]);
        if (ec != std::errc() || v[i] < 0 || v[i] > 255) {
            return std::nullopt;
        }
        p = next;
        if (i < 5) {
            if (p == end || *p != ',') {
                return std::nullopt;
            }
            ++p;
        }
    }
    return endpoint{std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
                        "." + std::to_string(v[3]),
                    static_cast<std::uint16_t>(v[4] * 256 + v[5])};
}

std::optional<endpoint> parse_eprt_argument(std::string_view arg) {
    // |1|address|port|
    if (arg.size() < 7 || arg[0] != '|') {
        return std::nullopt;
    }
    const char d = arg[0];
    const std::size_t a = arg.find(d, 1);
    const std::size_t b = a == std::string_view::npos ? a : arg.find(d, a + 1);
    const std::size_t c = b == std::string_view::npos ? b : arg.find(d, b + 1);
    if (c == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned port = 0;
    auto [p, ec] = std::from_chars(arg.data() + b + 1, arg.data() + c, port);
    if (ec != std::errc() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return endpoint{std::string(arg.substr(a + 1, b - a - 1)), static_cast<std::uint16_t>(port)};
}

// The inverse of parse_port_argument: port 51210 is written as 200,10, the high byte first.
std::string pasv_text(const std::string& address, std::uint16_t port) {
    std::string text = address;
    std::replace(text.begin(), text.end(), '.', ',');
    return "227 Entering Passive Mode (" + text + "," + std::to_string(port >> 8) + "," +
           std::to_string(port & 0xFF) + ").\r\n";
}

// The last line of a reply, without its line end.
std::string last_line(const std::string& lines) {
    // Relies on the text ending in a line end, as the server's replies do. The FEAT reply, which
    // has several lines, comes out as "211 End".
    std::string body = lines.substr(0, lines.size() - 2);
    const std::size_t at = body.rfind("\r\n");
    return at == std::string::npos ? body : body.substr(at + 2);
}

} // namespace

// There is no default label, so a compiler can warn when a phase is added without a name. The
// names appear in the transcript.
std::string_view name_of(fault_phase phase) {
    switch (phase) {
    case fault_phase::none:
        return "none";
    case fault_phase::greeting:
        return "greeting";
    case fault_phase::user:
        return "user";
    case fault_phase::pass:
        return "pass";
    case fault_phase::feat:
        return "feat";
    case fault_phase::cwd:
        return "cwd";
    case fault_phase::type:
        return "type";
    case fault_phase::size:
        return "size";
    case fault_phase::data_port:
        return "data_port";
    case fault_phase::transfer_reply:
        return "transfer_reply";
    case fault_phase::data_connect:
        return "data_connect";
    case fault_phase::mid_data:
        return "mid_data";
    case fault_phase::final_reply:
        return "final_reply";
    case fault_phase::quit:
        return "quit";
    }
    return "?";
}

std::string_view name_of(fault_kind kind) {
    switch (kind) {
    case fault_kind::none:
        return "none";
    case fault_kind::close:
        return "close";
    case fault_kind::reset:
        return "reset";
    case fault_kind::stall:
        return "stall";
    case fault_kind::drip:
        return "drip";
    case fault_kind::garbage:
        return "garbage";
    case fault_kind::overlong:
        return "overlong";
    case fault_kind::wrong_code:
        return "wrong_code";
    case fault_kind::long_code:
        return "long_code";
    case fault_kind::unasked:
        return "unasked";
    case fault_kind::short_data:
        return "short_data";
    case fault_kind::long_data:
        return "long_data";
    case fault_kind::stranger:
        return "stranger";
    }
    return "?";
}

// The numbers are filled up to three digits, entry_000.txt to entry_299.txt, so sorting by text
// and by number gives the same order. The constructor builds the listing of /dir from this list.
std::vector<std::string> fault_server_dir_entries() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < dir_entry_count; ++i) {
        std::string n = std::to_string(i);
        // The min keeps the subtraction from wrapping around if the count ever grows to four-digit
        // numbers.
        names.push_back("entry_" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n +
                        ".txt");
    }
    return names;
}

// The state of one control connection, owned by run_session and used on the server thread only.
// The fault is copied into it at the start, so a later arm() leaves a running session alone.
struct fault_server::session {
    bool user_given = false;
    bool logged_in = false;
    unique_fd control;
    fault_phase phase = fault_phase::none;
    fault_kind kind = fault_kind::none;
    // Set when the fault is applied. The places that inject one test it first, so a fault strikes
    // once and the rest of the session is ordinary.
    bool fired = false;
    std::chrono::milliseconds give_up{10000};
    // Set by fire(); stall() and drip() count their give-up time from here.
    clock::time_point fault_start{};
    std::string pending; // control bytes not yet split into lines
    std::string cwd = "/";
    // Set by PORT or EPRT and used up by one transfer. When a passive listener exists as well,
    // open_data() takes the listener.
    std::optional<endpoint> port_target;
    unique_fd passive;
    // Listens on the stranger's address with the same port number as the passive listener; it is
    // set only by a PASV under the stranger fault.
    unique_fd stranger_listener;

    // Whether the reply of this phase still reaches the client as a valid reply: when
    // the phase is not the faulted one, or the fault only adds to the reply.
    bool delivers(fault_phase at) const {
        // Has to be asked before reply() is called: that sets fired when it applies the fault, and
        // the answer would then be true for a reply the client never got.
        return fired || at != phase || kind == fault_kind::overlong || kind == fault_kind::unasked;
    }
};

fault_server::fault_server(const std::string& address, std::uint16_t port)
    : FAddress(address), FListen(listen_on(address, port)),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Read back from the socket, because with port 0 the system picks the number.
    FPort = local_endpoint(FListen.get()).port;
    const std::vector<std::uint8_t> bytes = random_bytes(reference_size, 0xFA17);
    FReference.assign(bytes.begin(), bytes.end());
    for (const std::string& name : fault_server_dir_entries()) {
        FDirListing += "-rw-r--r--   1 owner    group        1234 Jan 02  2026 " + name + "\r\n";
    }
    FRootListing = "drwxr-xr-x   2 owner    group        4096 Jan 02  2026 dir\r\n"
                   "-rw-r--r--   1 owner    group      " +
                   std::to_string(reference_size) + " Jan 02  2026 ref.bin\r\n";
    // Started last: serve() uses the listener, the wake descriptor and the prepared contents at
    // once, so these must be complete.
    FThread = std::thread([this] { serve(); });
}

// The written eventfd stays readable, as nothing here reads it, so the wait in progress and each
// later one end with stop_requested. The join comes before the members the thread uses are
// destroyed.
fault_server::~fault_server() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWake.get(), &one, sizeof one);
    FThread.join();
}

// The fault goes to the next session that starts, not to one already running. Arming again before
// that replaces it, and the two result flags are cleared so that they speak of this fault alone.
void fault_server::arm(fault_phase phase, fault_kind kind, std::chrono::milliseconds give_up) {
    std::lock_guard lock(FMutex);
    FArmedPhase = phase;
    FArmedKind = kind;
    FGiveUp = give_up;
    FArmPending = true;
    FInjected = false;
    FGaveUp = false;
}

std::vector<std::string> fault_server::sent_downloads() const {
    std::lock_guard lock(FMutex);
    return FDownloads;
}

// An unknown name and an empty upload both give an empty string; has_stored() tells them apart.
std::string fault_server::stored(const std::string& name) const {
    std::lock_guard lock(FMutex);
    auto it = FStored.find(name);
    return it == FStored.end() ? std::string() : it->second;
}

bool fault_server::has_stored(const std::string& name) const {
    std::lock_guard lock(FMutex);
    return FStored.count(name) != 0;
}

std::vector<std::string> fault_server::commands() const {
    std::lock_guard lock(FMutex);
    return FCommands;
}

std::size_t fault_server::command_count() const {
    std::lock_guard lock(FMutex);
    return FCommands.size();
}

// True only while run_session waits for control bytes between commands. The lock is given up
// before the notification, so a woken waiter need not queue for it.
void fault_server::set_awaiting(bool awaiting) {
    {
        std::lock_guard lock(FMutex);
        FAwaiting = awaiting;
    }
    FChanged.notify_all();
}

// Switched on by an accepted PASS. USER, the stall, drip, close and reset faults on the control
// side, and the end of the session switch it off.
void fault_server::set_serving(bool serving) {
    {
        std::lock_guard lock(FMutex);
        FServing = serving;
    }
    FChanged.notify_all();
}

bool fault_server::serving() const {
    std::lock_guard lock(FMutex);
    return FServing;
}

// Logged in and waiting for a command, so nothing is being worked on at that moment.
bool fault_server::settled() const {
    std::lock_guard lock(FMutex);
    return FAwaiting && FServing;
}

// Also true when there is nothing to wait for: no session, or one that is not serving. False means
// that the time ran out first.
bool fault_server::wait_settled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FAwaiting || !FServing || !FBusy; });
}

// Returns at once if the name was stored earlier, even by a previous session, since the store is
// kept from one session to the next.
bool fault_server::wait_stored(const std::string& name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FStored.count(name) != 0; });
}

// Busy lasts from the accepted connection to the end of its session, so a true result also means
// that the session's last transcript lines are in.
bool fault_server::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return !FBusy; });
}

std::string fault_server::report() const {
    std::lock_guard lock(FMutex);
    std::ostringstream out;
    for (const std::string& line : FTranscript) {
        out << line << "\n";
    }
    return out.str();
}

// Bytes that come in during a stall or drip get no reply, but they are listed among the commands
// so that a test can see what the client sent. An entry is what one read brought, not necessarily
// one line.
void fault_server::note_late(const std::string& bytes) {
    if (bytes.empty()) {
        return;
    }
    std::lock_guard lock(FMutex);
    FCommands.push_back("(unanswered) " + bytes.substr(0, 200));
}

void fault_server::record(std::string line) {
    std::lock_guard lock(FMutex);
    // Lines past the 400th are dropped, so a long run keeps its beginning.
    if (FTranscript.size() < 400) {
        FTranscript.push_back(std::move(line));
    }
}

bool fault_server::stopping() const {
    pollfd p{FWake.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Runs one session at a time: a client that connects meanwhile waits in the listener's queue and
// is greeted when the current session is over.
void fault_server::serve() {
    for (;;) {
        const int ready = wait_any({FListen.get()}, FWake.get(), std::chrono::milliseconds(-1));
        if (ready == stop_requested) {
            return;
        }
        unique_fd control(::accept4(FListen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!control) {
            continue;
        }
        {
            std::lock_guard lock(FMutex);
            FBusy = true;
        }
        run_session(std::move(control));
        // Some sessions end without having switched this off themselves. It comes before FBusy is
        // cleared, so whoever wakes from wait_idle() does not find the ended session still
        // serving.
        set_serving(false);
        {
            std::lock_guard lock(FMutex);
            FBusy = false;
        }
        FChanged.notify_all();
    }
}

void fault_server::run_session(unique_fd control) {
    session s;
    s.control = std::move(control);
    {
        std::lock_guard lock(FMutex);
        // Taking the fault also clears the mark, so it hits a single session and a client that
        // reconnects meets a well-behaved server.
        if (FArmPending) {
            s.phase = FArmedPhase;
            s.kind = FArmedKind;
            s.give_up = FGiveUp;
            FArmPending = false;
        }
    }
    record("*: session, fault " + std::string(name_of(s.phase)) + "/" +
           std::string(name_of(s.kind)));
    if (!reply(s, fault_phase::greeting, "220 Fault server ready\r\n")) {
        return;
    }
    for (;;) {
        std::size_t eol;
        // One read can bring several commands, and a transfer also puts control bytes into
        // pending, so the lines at hand are used up before the server waits again.
        while ((eol = s.pending.find("\r\n")) == std::string::npos) {
            // A client that sends more than 65536 bytes without a line end loses its session,
            // which bounds the buffer.
            if (s.pending.size() > 65536) {
                return;
            }
            set_awaiting(true);
            const int ready =
                wait_any({s.control.get()}, FWake.get(), std::chrono::milliseconds(-1));
            set_awaiting(false);
            if (ready == stop_requested || !drain(s.control.get(), s.pending)) {
                if (ready != stop_requested) {
                    record("*: client closed the control connection");
                }
                return;
            }
        }
        std::string line = s.pending.substr(0, eol);
        s.pending.erase(0, eol + 2);
        {
            std::lock_guard lock(FMutex);
            // Noted before it is handled, so a command is listed even when a fault takes the place
            // of its reply.
            FCommands.push_back(line);
        }
        record("C: " + line.substr(0, 200));
        if (!handle(s, line)) {
            return;
        }
    }
}

// Sends the reply, or the fault in its place when the phase is the armed one (and has
// not fired yet). False when the session is over.
bool fault_server::reply(session& s, fault_phase phase, const std::string& lines) {
    // Callers pass none for replies that no fault may touch. The test against none is needed
    // because a session without a fault has that phase too.
    if (!s.fired && phase != fault_phase::none && phase == s.phase) {
        // Comes before control_fault(), because stall() and drip() measure from the time it sets.
        fire(s, name_of(phase));
        return control_fault(s, s.kind, lines);
    }
    record("S: " + last_line(lines).substr(0, 200));
    return send_all(s.control.get(), lines, FWake.get());
}

void fault_server::fire(session& s, std::string_view where) {
    s.fired = true;
    FInjected = true;
    s.fault_start = clock::now();
    record("*: fault " + std::string(name_of(s.kind)) + " at " + std::string(where));
}

// Close and reset strike the data connection alone: the control connection then reports it and the
// session can go on. Any other kind becomes a stall, in which the caller still holds the data
// connection open.
bool fault_server::data_fault(session& s, unique_fd& data, const char* close_reply) {
    switch (s.kind) {
    case fault_kind::close:
        data.reset();
        return reply(s, fault_phase::none, close_reply);
    case fault_kind::reset:
        close_with_reset(data);
        return reply(s, fault_phase::none, "426 Connection closed; transfer aborted\r\n");
    default:
        return stall(s);
    }
}

// Gets the proper reply in full and spoils it according to the kind. Where it returns the result
// of send_all, the session stays open and the next command is answered normally.
bool fault_server::control_fault(session& s, fault_kind kind, const std::string& lines) {
    const std::string line = last_line(lines);
    const std::string code = line.substr(0, 3);
    switch (kind) {
    case fault_kind::close:
        // Switched off before the connection goes, so a test that has seen it close does not find
        // serving() still true. The reset case keeps the same order.
        set_serving(false);
        s.control.reset();
        return false;
    case fault_kind::reset:
        set_serving(false);
        close_with_reset(s.control);
        return false;
    case fault_kind::stall:
        return stall(s);
    case fault_kind::drip:
        return drip(s, code);
    case fault_kind::garbage:
        // A line without a reply code. It replaces the reply, so the command gets no proper answer
        // although the connection stays up.
        return send_all(s.control.get(), std::string("\x01\x7f#@!\xff\xfe garbage \x1b[2J\r\n", 22),
                        FWake.get());
    case fault_kind::overlong:
        // Keeps the code and text valid and adds 8192 characters. Of a reply with several lines
        // only the last one is sent.
        return send_all(s.control.get(), line + " " + std::string(8192, 'x') + "\r\n", FWake.get());
    case fault_kind::wrong_code:
        return send_all(s.control.get(), "150 File status okay; about to open data connection.\r\n",
                        FWake.get());
    case fault_kind::long_code:
        // Puts a fourth digit into the code: "220 Fault server ready" becomes "2200 Fault server
        // ready".
        return send_all(s.control.get(), code + "0" + line.substr(3) + "\r\n", FWake.get());
    case fault_kind::unasked:
        // The proper reply and the extra one go out together, so the 200 is already there when the
        // client sends its next command.
        return send_all(s.control.get(), lines + "200 Nobody asked for this\r\n", FWake.get());
    // Kinds that concern data connections, such as short_data, leave a control reply as it is.
    default:
        return send_all(s.control.get(), lines, FWake.get());
    }
}

// Stays silent but goes on reading, which is how it learns that the client hung up. It returns
// false on each path, so a stall ends the session.
bool fault_server::stall(session& s) {
    set_serving(false);
    // Counted from the moment the fault fired, so bytes from the client do not prolong the stall.
    const clock::time_point end = s.fault_start + s.give_up;
    std::string ignored;
    for (;;) {
        const int ready =
            wait_any({s.control.get()}, FWake.get(), std::chrono::milliseconds(ms_until(end)));
        if (ready == stop_requested) {
            return false;
        }
        if (ready == no_fd_ready) {
            // Records that the client sat through the whole time without closing; transfer() reads
            // it as well.
            FGaveUp = true;
            record("*: gave up waiting for the client");
            return false;
        }
        const std::size_t before = ignored.size();
        if (!drain(s.control.get(), ignored)) {
            record("*: client closed the control connection during the stall");
            return false;
        }
        note_late(ignored.substr(before));
    }
}

// Sends "220-Still thinking about it", or the like with another code, over and over. The hyphen
// marks a line that is not the last of its reply, so the client sees steady progress but never a
// finished reply.
bool fault_server::drip(session& s, std::string_view code) {
    set_serving(false);
    const clock::time_point end = s.fault_start + s.give_up;
    const std::string text = std::string(code) + "-Still thinking about it\r\n";
    std::size_t at = 0;
    std::string ignored;
    for (;;) {
        if (clock::now() >= end) {
            FGaveUp = true;
            record("*: gave up dripping");
            return false;
        }
        // The wait also sets the pace: after 100 ms without news from the client one byte goes
        // out, so a line of 29 bytes takes about 2.9 seconds.
        const int ready = wait_any({s.control.get()}, FWake.get(), drip_pause);
        if (ready == stop_requested) {
            return false;
        }
        if (ready == 0) {
            const std::size_t before = ignored.size();
            if (!drain(s.control.get(), ignored)) {
                record("*: client closed the control connection during the drip");
                return false;
            }
            note_late(ignored.substr(before));
        }
        if (ready == no_fd_ready) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // could end the test program.
            if (::send(s.control.get(), &text[at], 1, MSG_NOSIGNAL) != 1) {
                return false;
            }
            // Starts the line again after its last byte, so it repeats until the client leaves or
            // the time is up.
            at = (at + 1) % text.size();
        }
    }
}

// Returns false when the session is over. The argument is all that follows the first space, so
// names with spaces stay whole; a line without a space is all verb.
bool fault_server::handle(session& s, const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = upper(line.substr(0, space));
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);

    if (verb == "USER") {
        s.logged_in = false;
        set_serving(false);
        // The login advances only if the client gets to see the 331. After a wrong_code fault
        // here, for instance, a PASS is answered with 503.
        s.user_given = s.delivers(fault_phase::user);
        return reply(s, fault_phase::user, "331 Password required\r\n");
    }
    if (verb == "PASS") {
        if (!s.user_given) {
            return reply(s, fault_phase::none, "503 Login with USER first\r\n");
        }
        s.logged_in = s.delivers(fault_phase::pass);
        // Set before the 230 is sent, so a client that has read that reply can rely on serving()
        // being true.
        set_serving(s.logged_in);
        return reply(s, fault_phase::pass, "230 Logged in\r\n");
    }
    if (!s.logged_in && verb != "FEAT" && verb != "SYST" && verb != "NOOP" && verb != "QUIT") {
        return reply(s, fault_phase::none, "530 Please login with USER and PASS\r\n");
    }
    if (verb == "FEAT") {
        return reply(s, fault_phase::feat, "211-Features:\r\n SIZE\r\n PASV\r\n211 End\r\n");
    }
    if (verb == "SYST") {
        return reply(s, fault_phase::none, "215 UNIX Type: L8\r\n");
    }
    if (verb == "PWD" || verb == "XPWD") {
        return reply(s, fault_phase::none, "257 \"" + s.cwd + "\" is the current directory\r\n");
    }
    if (verb == "CWD") {
        std::string target = arg;
        // Makes "dir/" the same as "dir". A plain "/" becomes empty here, and the root branch
        // below accepts that too.
        if (!target.empty() && target.back() == '/') {
            target.pop_back();
        }
        if (target == "dir" || target == "/dir") {
            s.cwd = "/dir";
        } else if (target == "/" || target == ".." || target.empty()) {
            s.cwd = "/";
        } else if (target != ".") {
            return reply(s, fault_phase::cwd, "550 No such directory\r\n");
        }
        return reply(s, fault_phase::cwd, "250 Directory changed to " + s.cwd + "\r\n");
    }
    if (verb == "CDUP") {
        s.cwd = "/";
        return reply(s, fault_phase::cwd, "250 Directory changed to /\r\n");
    }
    if (verb == "TYPE") {
        return reply(s, fault_phase::type, "200 Type set to " + arg + "\r\n");
    }
    if (verb == "SIZE") {
        if (arg == "ref.bin" || arg == "/ref.bin") {
            return reply(s, fault_phase::size, "213 " + std::to_string(FReference.size()) + "\r\n");
        }
        return reply(s, fault_phase::size, "550 No such file\r\n");
    }
    if (verb == "PASV" || verb == "EPSV") {
        // Only for PASV: the EPSV reply carries a port but no address, so it cannot point the
        // client at a stranger.
        const bool stranger = !s.fired && s.phase == fault_phase::data_connect &&
                              s.kind == fault_kind::stranger && verb == "PASV";
        s.passive.reset();
        s.stranger_listener.reset();
        // The stranger needs the very port number the system gave the real listener. If it is
        // taken on the other address, the pair is given up and a new port tried, up to 20 times.
        for (int attempt = 0; attempt < 20 && !s.passive; ++attempt) {
            unique_fd l = listen_on(FAddress, 0);
            const std::uint16_t port = local_endpoint(l.get()).port;
            if (stranger) {
                try {
                    s.stranger_listener = listen_on(stranger_address, port);
                } catch (const std::exception&) {
                    continue; // that port is taken on the stranger's address; try another
                }
            }
            s.passive = std::move(l);
        }
        const std::uint16_t port = local_endpoint(s.passive.get()).port;
        if (verb == "EPSV") {
            return reply(s, fault_phase::data_port,
                         "229 Entering Extended Passive Mode (|||" + std::to_string(port) +
                             "|)\r\n");
        }
        // Under the stranger fault the reply names the stranger's address with the shared port. A
        // client that follows it reaches the stranger; one that keeps to the control connection's
        // address reaches the real listener.
        return reply(s, fault_phase::data_port,
                     pasv_text(stranger ? std::string(stranger_address) : FAddress, port));
    }
    if (verb == "PORT" || verb == "EPRT") {
        s.port_target = verb == "PORT" ? parse_port_argument(arg) : parse_eprt_argument(arg);
        // The latest command decides: an earlier passive listener would otherwise be preferred by
        // open_data().
        s.passive.reset();
        if (!s.port_target) {
            return reply(s, fault_phase::data_port, "501 Bad address\r\n");
        }
        return reply(s, fault_phase::data_port, "200 PORT command successful\r\n");
    }
    if (verb == "RETR" || verb == "STOR" || verb == "LIST" || verb == "NLST") {
        return transfer(s, verb, arg);
    }
    if (verb == "QUIT") {
        // Called so that a fault armed for the quit phase can strike; the session ends whatever it
        // returns.
        if (!reply(s, fault_phase::quit, "221 Goodbye\r\n")) {
            return false;
        }
        return false;
    }
    // The tree is fixed, so these are acknowledged without changing anything.
    if (verb == "DELE" || verb == "RMD" || verb == "MKD" || verb == "RNTO") {
        return reply(s, fault_phase::none, "250 Done\r\n");
    }
    if (verb == "RNFR") {
        return reply(s, fault_phase::none, "350 Ready for RNTO\r\n");
    }
    if (verb == "NOOP" || verb == "OPTS" || verb == "MODE" || verb == "STRU") {
        return reply(s, fault_phase::none, "200 OK\r\n");
    }
    // Control bytes that arrive during a transfer wait in pending, so by the time an ABOR gets
    // here no transfer is running.
    if (verb == "ABOR") {
        return reply(s, fault_phase::none, "225 No transfer to abort\r\n");
    }
    return reply(s, fault_phase::none, "502 Command not implemented\r\n");
}

// Opens the transfer's data connection: accepts on the passive listener or connects to
// the PORT address, with the stranger's visit first when that is the fault. False when
// no connection came (the session is then over).
bool fault_server::open_data(session& s, bool upload, unique_fd& data) {
    const bool stranger =
        !s.fired && s.phase == fault_phase::data_connect && s.kind == fault_kind::stranger;
    if (stranger) {
        fire(s, "data_connect");
    }
    // A client that never opens the data connection is waited for well past any bound of
    // a test; the stranger's visit is a fault, so it ends at the give-up time.
    const clock::time_point end =
        clock::now() +
        (stranger ? s.give_up : std::chrono::milliseconds(s.give_up.count() + 30000));
    // Plays the stranger on one connection: in an upload it collects what the client sends until
    // the client closes or the time is up, in a download it sends its own bytes. The connection
    // closes on return; an empty one, where connecting or accepting failed, is passed over.
    auto visit = [&](unique_fd conn) {
        if (!conn) {
            return;
        }
        if (upload) {
            std::string got;
            while (wait_any({conn.get()}, FWake.get(), std::chrono::milliseconds(ms_until(end))) ==
                       0 &&
                   drain(conn.get(), got)) {
            }
            FStrangerReceived += got.size();
            record("*: the stranger received " + std::to_string(got.size()) + " bytes");
        } else {
            send_all(conn.get(), stranger_bytes, FWake.get());
            record("*: the stranger sent its bytes");
        }
    };
    if (s.passive) {
        for (;;) {
            // Without a stranger the passive listener fills the third place too. The test for 2
            // below also asks for a stranger listener, so either place then leads to the real
            // accept.
            const int stranger_fd =
                s.stranger_listener ? s.stranger_listener.get() : s.passive.get();
            const int ready = wait_any({s.passive.get(), s.control.get(), stranger_fd}, FWake.get(),
                                       std::chrono::milliseconds(ms_until(end)));
            if (ready == stop_requested) {
                return false;
            }
            if (ready == 1) {
                // The bytes are kept for run_session, which handles them after the transfer.
                // Reading them here also reveals a client that has gone, instead of waiting out
                // the deadline.
                if (!drain(s.control.get(), s.pending)) {
                    record("*: client closed the control connection before the data connection");
                    return false;
                }
                continue;
            }
            if (ready == no_fd_ready) {
                if (stranger) {
                    FGaveUp = true;
                }
                record("*: no data connection came");
                return false;
            }
            if (ready == 2 && s.stranger_listener) {
                visit(unique_fd(
                    ::accept4(s.stranger_listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
                // Goes back to waiting, so the client can still reach the real listener after the
                // stranger's visit.
                continue;
            }
            data = unique_fd(::accept4(s.passive.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // A listener serves one transfer; the next one needs a PASV or PORT of its own.
            s.passive.reset();
            s.stranger_listener.reset();
            return static_cast<bool>(data);
        }
    }
    if (!s.port_target) {
        return false;
    }
    if (stranger) {
        // In active mode the stranger connects to the client's port first, from its own address;
        // the server's real connection follows from FAddress, so the source address is what
        // distinguishes them.
        visit(connect_to(s.port_target->address, s.port_target->port, 2s, stranger_address));
    }
    data = connect_to(s.port_target->address, s.port_target->port, 5s, FAddress);
    return static_cast<bool>(data);
}

// Receives an upload into the store. nullopt when it arrived whole and the final reply
// is due; otherwise what the transfer ends with (its fault, or the end of the session).
std::optional<bool> fault_server::receive_upload(session& s, const std::string& name,
                                                 unique_fd& data) {
    const bool mid = !s.fired && s.phase == fault_phase::mid_data;
    std::string got;
    bool fault = false;
    for (;;) {
        // The limit of 60 seconds starts again with each piece of data or control bytes, so it
        // ends a silent upload, not a slow one.
        const int ready =
            wait_any({data.get(), s.control.get()}, FWake.get(), std::chrono::milliseconds(60000));
        if (ready == 1) {
            if (!drain(s.control.get(), s.pending)) {
                return false;
            }
            continue;
        }
        if (ready != 0) {
            return false;
        }
        // The end of the data connection is what ends an upload, as the client announces no
        // length.
        if (!drain(data.get(), got)) {
            break;
        }
        // Tested after each read of at most 16384 bytes, so the fault strikes once between 65536
        // and 81919 bytes have arrived.
        if (mid && got.size() >= upload_fault_at) {
            fault = true;
            break;
        }
    }
    if (fault) {
        fire(s, "mid_data");
        return data_fault(s, data, "426 Connection closed; transfer aborted\r\n");
    }
    {
        // Reached only by an upload without a fault, so an interrupted one leaves no entry and an
        // earlier one of that name stays.
        std::lock_guard lock(FMutex);
        FStored[name] = got;
    }
    FChanged.notify_all();
    record("*: stored " + std::to_string(got.size()) + " bytes as " + name);
    return std::nullopt;
}

// Sends a download or listing. nullopt when it went out (whole, short, long or dripped,
// as the fault says) and the final reply is due; otherwise what the transfer ends with.
std::optional<bool> fault_server::send_download(session& s, const std::string& verb,
                                                const std::string& payload, unique_fd& data) {
    const bool mid = !s.fired && s.phase == fault_phase::mid_data;
    // Follows what really goes out, since sent_downloads() has to show the shortened or lengthened
    // bytes and not the original payload.
    std::string sent = payload;
    if (mid) {
        fire(s, "mid_data");
        const std::size_t half = payload.size() / 2;
        if (!send_all(data.get(), std::string_view(payload).substr(0, half), FWake.get())) {
            return false;
        }
        switch (s.kind) {
        case fault_kind::close:
        case fault_kind::reset:
        case fault_kind::stall:
            return data_fault(s, data, "426 Connection closed; transfer aborted\r\n");
        case fault_kind::short_data:
            // Nothing more is sent, yet the usual 226 follows: the client is told of success after
            // half the data.
            sent = payload.substr(0, half);
            break;
        case fault_kind::long_data:
            if (!send_all(data.get(), std::string_view(payload).substr(half), FWake.get())) {
                return false;
            }
            // The whole payload and 65536 bytes more; for ref.bin that makes 327680 where SIZE
            // says 262144.
            sent = payload + std::string(64 * 1024, 'L');
            if (!send_all(data.get(), std::string(64 * 1024, 'L'), FWake.get())) {
                return false;
            }
            break;
        default: { // drip: the rest in pieces, each well within any no-progress limit
            const std::size_t rest = payload.size() - half;
            // Rounded up, so that 20 pieces suffice: the second half of ref.bin, 131072 bytes,
            // goes as 19 pieces of 6554 and one of 6546.
            const std::size_t piece = (rest + drip_pieces - 1) / drip_pieces;
            for (std::size_t at = half; at < payload.size(); at += piece) {
                // Waiting on no descriptors is a pause that the server's shutdown can cut short.
                if (wait_any({}, FWake.get(), drip_pause) == stop_requested ||
                    !send_all(data.get(), std::string_view(payload).substr(at, piece),
                              FWake.get())) {
                    return false;
                }
            }
            break;
        }
        }
    } else if (!send_all(data.get(), payload, FWake.get())) {
        return false;
    }
    // Listings are not recorded, so sent_downloads() holds file contents alone.
    if (verb == "RETR") {
        std::lock_guard lock(FMutex);
        FDownloads.push_back(sent);
    }
    return std::nullopt;
}

// Checks the name and the data port first, with replies that no fault touches, so an armed
// transfer fault is not used up on a refused command.
bool fault_server::transfer(session& s, const std::string& verb, const std::string& arg) {
    const bool upload = verb == "STOR";
    std::string payload;
    std::string preliminary = "150 Opening data connection\r\n";
    if (verb == "RETR") {
        if (arg != "ref.bin" && arg != "/ref.bin") {
            return reply(s, fault_phase::none, "550 No such file\r\n");
        }
        payload = FReference;
        preliminary = "150 Opening BINARY mode data connection for ref.bin (" +
                      std::to_string(FReference.size()) + " bytes).\r\n";
    } else if (!upload) {
        std::string target = arg;
        // "-la dir" leaves "dir" and "-la" leaves nothing, which then means the current directory.
        while (!target.empty() && target[0] == '-') { // options such as -la
            const std::size_t sp = target.find(' ');
            target = sp == std::string::npos ? std::string() : target.substr(sp + 1);
        }
        const bool in_dir = target == "dir" || target == "/dir" || target == "dir/" ||
                            target == "/dir/" || (target.empty() && s.cwd == "/dir");
        if (!target.empty() && !in_dir && target != "/" && target != ".") {
            return reply(s, fault_phase::none, "550 No such directory\r\n");
        }
        payload = in_dir ? FDirListing : FRootListing;
    }
    if (!s.passive && !s.port_target) {
        return reply(s, fault_phase::none, "425 Use PORT or PASV first\r\n");
    }

    // The preliminary reply; its wrong-code fault is a success at once, without data.
    if (!s.fired && s.phase == fault_phase::transfer_reply && s.kind == fault_kind::wrong_code) {
        // Marked by hand instead of through reply(), which would send a 150 for wrong_code, and
        // that is the proper code at this point.
        s.fired = true;
        FInjected = true;
        record("*: fault wrong_code at transfer_reply");
        s.passive.reset();
        s.port_target.reset();
        return send_all(s.control.get(), "226 Transfer complete\r\n", FWake.get());
    }
    if (!reply(s, fault_phase::transfer_reply, preliminary)) {
        return false;
    }

    unique_fd data;
    if (!open_data(s, upload, data)) {
        // After a give-up the session ends without a word. In the other cases a 425 is tried, and
        // the session goes on if it can be sent.
        return !FGaveUp && reply(s, fault_phase::none, "425 Cannot open data connection\r\n");
    }
    // The address counts for one transfer; without a new PORT or PASV the next one is answered
    // with 425.
    s.port_target.reset();

    // The connection is open but has carried nothing yet: a close is followed by the 451, a reset
    // by the 426 of data_fault(), and other kinds stall.
    if (!s.fired && s.phase == fault_phase::data_connect && s.kind != fault_kind::stranger) {
        fire(s, "data_connect");
        return data_fault(s, data, "451 Requested action aborted: local error\r\n");
    }

    const std::optional<bool> ended =
        upload ? receive_upload(s, arg, data) : send_download(s, verb, payload, data);
    // A value means that the transfer has already had its ending and says whether the session goes
    // on; without one the final reply is still due.
    if (ended) {
        return *ended;
    }
    if (!s.fired && s.phase == fault_phase::final_reply) {
        // The fault comes only once the client has seen the whole data and closed its
        // end, so that what it does with the data never depends on which came first.
        ::shutdown(data.get(), SHUT_WR);
        const clock::time_point end = clock::now() + s.give_up;
        std::string rest;
        // What arrives is thrown away; the loop only waits for the client's close, at most for the
        // give-up time. After an upload the client has already closed its end, so it finishes at
        // once.
        while (wait_any({data.get()}, FWake.get(), std::chrono::milliseconds(ms_until(end))) == 0 &&
               drain(data.get(), rest)) {
        }
    }
    // The data connection is closed before the 226 is sent, so in an ordinary transfer the end of
    // the data precedes the reply.
    data.reset();
    return reply(s, fault_phase::final_reply, "226 Transfer complete\r\n");
}

} // namespace vt::test
