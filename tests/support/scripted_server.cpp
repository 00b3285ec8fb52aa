// The scripted FTP server: script building, the serving thread and its records.
#include "support/scripted_server.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace vt::test {

namespace {

using kind = script_action::kind;

// Limits the wait for a passive client to connect, and is the time handed to the connects towards
// a PORT address.
constexpr auto data_deadline = std::chrono::seconds(5);
// Restarts at every read of the data connection, so it bounds the client's silence and not the
// length of a transfer.
constexpr auto idle_deadline = std::chrono::seconds(30);
// Counted once from the moment the stranger is connected; data from the client does not extend it.
constexpr auto stranger_deadline = std::chrono::seconds(3);
// Tested only while the buffer holds no LF, so it bounds an unfinished line. One read can
// overshoot it by up to 4096 bytes before the test.
constexpr std::size_t max_command_line = 65536;

// "h1,h2,h3,h4,p1,p2" after "PORT " into an endpoint; nullopt when malformed.
std::optional<endpoint> parse_port_argument(std::string_view arg) {
    // Six decimal numbers from 0 to 255 with single commas between them. from_chars skips no
    // spaces and reports an error on empty input, so "1,,2" or a short list gives nullopt. It does
    // accept a minus sign, hence the test for values below 0. Text after the sixth number is
    // ignored.
    int v[6];
    const char* p = arg.data();
    const char* end = arg.data() + arg.size();
    for (int i = 0; i < 6; ++i) {
        auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc() || v[i] < 0 || v[i] > 255) {
            return std::nullopt;
        }
        p = r.ptr;
        if (i < 5) {
            if (p == end || *p != ',') {
                return std::nullopt;
            }
            ++p;
        }
    }
    endpoint e;
    e.address = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
                "." + std::to_string(v[3]);
    // The port comes high byte first: "127,0,0,1,200,10" gives 200 * 256 + 10 = 51210.
    e.port = static_cast<std::uint16_t>(v[4] * 256 + v[5]);
    return e;
}

// Makes bytes readable in one transcript line. Iterating as unsigned char keeps bytes from 0x80 up
// positive, so that both hex digits index the table correctly: 0xff becomes \xff.
std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The cut is made after escaping, so 200 counts output characters and may fall inside an
    // escape, while the number in the suffix is that of the original bytes.
    if (out.size() > 200) {
        out = out.substr(0, 200) + "...(" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

// Waits for fd or the stop descriptor; 1 readable, 0 timeout, -1 stopping.
int wait_fd(int fd, int wake, std::chrono::milliseconds timeout) {
    // With one descriptor in the list, a result other than the two special values means that it is
    // ready. Callers test for a negative result to leave without recording an error, because
    // stopping is not the client's fault.
    const int r = wait_any({fd}, wake, timeout);
    return r == stop_requested ? -1 : r == no_fd_ready ? 0 : 1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Script building

script_step& script_step::add(script_action a) {
    // The builder calls that add an action end here, so actions are played in the order in which
    // they were chained.
    FActions.push_back(std::move(a));
    return *this;
}

script_step& script_step::reply(std::string_view line) {
    return add({kind::write, std::string(line) + "\r\n", {}, {}});
}

script_step& script_step::lines(const std::vector<std::string>& lines) {
    // The lines are joined into one write action, so the pauses and cuts of split() do not apply
    // between them.
    std::string text;
    for (const auto& l : lines) {
        text += l + "\r\n";
    }
    return add({kind::write, std::move(text), {}, {}});
}

script_step& script_step::raw(std::string_view bytes) {
    return add({kind::write, std::string(bytes), {}, {}});
}

script_step& script_step::split(std::string_view bytes, std::vector<std::size_t> cuts,
                                std::chrono::milliseconds pause) {
    // run_action() walks the cuts upwards and skips one that is not beyond the last byte written.
    // Unsorted cuts {5, 2} would lose the cut at 2.
    std::sort(cuts.begin(), cuts.end());
    return add({kind::split, std::string(bytes), std::move(cuts), pause});
}

script_step& script_step::delay(std::chrono::milliseconds pause) {
    return add({kind::pause, {}, {}, pause});
}

script_step& script_step::close() {
    return add({kind::close, {}, {}, {}});
}
script_step& script_step::reset() {
    return add({kind::reset, {}, {}, {}});
}
script_step& script_step::hang() {
    return add({kind::hang, {}, {}, {}});
}

script_step& script_step::pasv(std::string_view address) {
    return add({kind::pasv, std::string(address), {}, {}});
}

script_step& script_step::listen_data() {
    return add({kind::listen_data, {}, {}, {}});
}
script_step& script_step::accept_data() {
    return add({kind::accept_data, {}, {}, {}});
}
script_step& script_step::connect_port() {
    return add({kind::connect_port, {}, {}, {}});
}
script_step& script_step::stranger_connect() {
    return add({kind::stranger_connect, {}, {}, {}});
}

script_step& script_step::send_data(std::string_view bytes) {
    return add({kind::send_data, std::string(bytes), {}, {}});
}

script_step& script_step::send_data(const std::vector<std::uint8_t>& bytes) {
    // Built from the iterator range, so zero bytes in the data are kept.
    return add({kind::send_data, std::string(bytes.begin(), bytes.end()), {}, {}});
}

script_step& script_step::offer_data(std::string_view bytes) {
    return add({kind::offer_data, std::string(bytes), {}, {}});
}

script_step& script_step::receive_data() {
    return add({kind::receive_data, {}, {}, {}});
}
script_step& script_step::close_data() {
    return add({kind::close_data, {}, {}, {}});
}
script_step& script_step::reset_data() {
    return add({kind::reset_data, {}, {}, {}});
}
script_step& script_step::wait_data_closed() {
    return add({kind::wait_data_closed, {}, {}, {}});
}
script_step& script_step::wait_closed() {
    return add({kind::wait_closed, {}, {}, {}});
}

bool script_step::matches(const std::string& line) const {
    // Comparison is case-sensitive and covers the line without its line end. For a prefix, a line
    // shorter than FText compares unequal and does not match. A step with match::none never gets
    // here from play_script(), which reads no command for it.
    switch (FMatch) {
    case match::none:
        return false;
    case match::exact:
        return line == FText;
    case match::prefix:
        return line.compare(0, FText.size(), FText) == 0;
    case match::any:
        return true;
    }
    return false;
}

std::string script_step::describe() const {
    switch (FMatch) {
    case match::none:
        return "(greeting)";
    case match::exact:
        return "\"" + FText + "\"";
    case match::prefix:
        return "a line beginning \"" + FText + "\"";
    case match::any:
        return "any line";
    }
    return {};
}

script_step& ftp_script::greet(std::string_view line) {
    // Put at the front, so the greeting is played first even when greet() is called after on().
    // Adding at either end of a deque leaves references to the existing steps valid.
    auto& step = FSteps.emplace_front(script_step::match::none, std::string());
    return line.empty() ? step : step.reply(line);
}

script_step& ftp_script::on(std::string_view line) {
    return FSteps.emplace_back(script_step::match::exact, std::string(line));
}

script_step& ftp_script::on_prefix(std::string_view prefix) {
    return FSteps.emplace_back(script_step::match::prefix, std::string(prefix));
}

script_step& ftp_script::on_any() {
    return FSteps.emplace_back(script_step::match::any, std::string());
}

// ---------------------------------------------------------------------------------------
// Serving

struct scripted_server::session {
    // Empty once the script has closed or reset the connection; play_script() then skips its
    // recording loop.
    unique_fd control;
    // Bytes received but not yet returned as lines. It may hold several whole commands when the
    // client sends them together.
    std::string pending;
    // Lives from a pasv or listen_data action until one connection has been accepted from it.
    unique_fd data_listener;
    unique_fd data;
    // Replaced by each PORT line that is read, and emptied by a malformed one. A later PASV does
    // not clear it.
    std::optional<endpoint> port_target;
    bool ended = false; // the script closed the connection or hung up
};

scripted_server::scripted_server(const std::string& address, std::uint16_t port)
    : FAddress(address), FListen(listen_on(address, port, 16)),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Read back from the socket, because with port 0 the system picks the number.
    FPort = local_endpoint(FListen.get()).port;
    // Started last: serve() uses the listening socket and the wake descriptor at once, so both
    // must exist before the thread does.
    FThread = std::thread([this] { serve(); });
}

// The delegated constructor has already started the thread when the script is queued. That works
// because serve() takes a script from the queue only after accepting a connection. Should play()
// throw, the object counts as constructed, so the destructor still runs and joins the thread.
scripted_server::scripted_server(ftp_script script) : scripted_server() {
    play(std::move(script));
}

scripted_server::~scripted_server() {
    // Writing 1 makes the eventfd readable. The class does not read it back, so it stays readable
    // and later waits see the stop as well. The join must come before the members are destroyed,
    // since the thread uses them until it returns.
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(FWake.get(), &one, sizeof one);
    FThread.join();
}

void scripted_server::play(ftp_script script) {
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(std::move(script));
        // Counts scripts ever queued and does not go down when serve() takes one. wait_done()
        // therefore keeps waiting while a script has left the queue but is still being played.
        ++FQueued;
    }
    FChanged.notify_all();
}

bool scripted_server::stopping() const {
    // A zero timeout and no descriptors make this a plain poll of the wake descriptor. It lets
    // callers tell a shutdown from a client that went away.
    return wait_any({}, FWake.get(), std::chrono::milliseconds(0)) == stop_requested;
}

void scripted_server::note(std::string line) {
    {
        // Takes FMutex itself, and the mutex is not recursive, so neither note() nor fail() may be
        // called with the lock held. That is why callers put their own locking in small blocks.
        std::lock_guard lock(FMutex);
        FTranscript.push_back(std::move(line));
    }
    FChanged.notify_all();
}

void scripted_server::fail(std::string what) {
    {
        std::lock_guard lock(FMutex);
        // The text is copied into the transcript before it is moved into the error list; the other
        // order would log an emptied string. Errors are not cleared, so from the first one on
        // wait_done() returns false.
        FTranscript.push_back("!: " + what);
        FErrors.push_back(std::move(what));
    }
    FChanged.notify_all();
}

void scripted_server::serve() {
    while (true) {
        // One connection is served at a time on this thread. The next is accepted when
        // play_script() returns, which it also does when a new client is waiting.
        if (wait_fd(FListen.get(), FWake.get(), std::chrono::milliseconds(-1)) < 0) {
            return;
        }
        unique_fd control(::accept4(FListen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!control) {
            continue;
        }
        // Stays without steps when the queue is empty: such a connection gets no greeting and no
        // answers, but its input is recorded.
        ftp_script script;
        {
            std::unique_lock lock(FMutex);
            ++FConnections;
            // The flag describes the current connection, so a close seen on the previous one must
            // not satisfy wait_client_closed() now.
            FClientClosed = false;
            if (!FQueue.empty()) {
                script = std::move(FQueue.front());
                FQueue.pop_front();
            }
        }
        // FConnections is written by this thread alone, so it can be read here without the lock,
        // which has to be released before note() takes it.
        note("*: control connection " + std::to_string(FConnections) + " from " +
             peer_endpoint(control.get()).address);
        play_script(script, std::move(control));
        if (stopping()) {
            return;
        }
    }
}

std::optional<std::string> scripted_server::read_command(session& s) {
    while (true) {
        // The buffer is searched before the socket is waited on. Commands that arrived in one
        // packet would otherwise sit unseen until the client sent more.
        auto lf = s.pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = s.pending.substr(0, lf);
            // Removes the line with its LF and leaves the rest for the next call: "USER a\r\nPASS"
            // returns "USER a" and keeps "PASS".
            s.pending.erase(0, lf + 1);
            // Drops a single CR, so lines ended by a bare LF are accepted too.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Handled while reading and not by a script action, so the address is known whichever
            // step matches the line, and also when none does.
            if (line.compare(0, 5, "PORT ") == 0) {
                s.port_target = parse_port_argument(std::string_view(line).substr(5));
            }
            {
                // Recorded before play_script() compares it, so a command that does not match
                // shows up in commands() as well.
                std::lock_guard lock(FMutex);
                FCommands.push_back(line);
                FTranscript.push_back("C: " + printable(line));
            }
            FChanged.notify_all();
            return line;
        }
        if (s.pending.size() > max_command_line) {
            fail("command line longer than " + std::to_string(max_command_line) + " bytes");
            return std::nullopt;
        }
        // A silent client is not an error here: the call waits until bytes arrive, the connection
        // ends or the server stops. Time limits are the business of the wait functions called by
        // the test.
        if (wait_fd(s.control.get(), FWake.get(), std::chrono::milliseconds(-1)) < 0) {
            return std::nullopt;
        }
        char buf[4096];
        ssize_t n = ::recv(s.control.get(), buf, sizeof buf, 0);
        // 0 is an orderly close and a negative result an error such as a reset; both count as the
        // client having closed. An unfinished command left in the buffer is not added to
        // FCommands, though its bytes are already in FReceived.
        if (n <= 0) {
            {
                std::lock_guard lock(FMutex);
                FClientClosed = true;
                FTranscript.push_back("*: client closed the control connection" +
                                      std::string(s.pending.empty() ? "" : " mid-line"));
            }
            FChanged.notify_all();
            return std::nullopt;
        }
        {
            std::lock_guard lock(FMutex);
            // Stored as it came, before lines are split and line ends removed, so tests can check
            // the exact bytes.
            FReceived.append(buf, static_cast<std::size_t>(n));
        }
        s.pending.append(buf, static_cast<std::size_t>(n));
    }
}

void scripted_server::play_script(const ftp_script& script, unique_fd control) {
    // Works in two phases: it plays the steps until the script ends, fails or gives up the
    // session, then goes on recording input as long as the control connection is open. A mismatch
    // ends the first phase but not the second.
    session s;
    s.control = std::move(control);
    bool ok = true;
    const auto& steps = script.steps();
    for (std::size_t i = 0; ok && !s.ended && i < steps.size(); ++i) {
        const script_step& step = steps[i];
        // A greeting step has no command to wait for, so its actions run straight away.
        if (step.how() != script_step::match::none) {
            auto line = read_command(s);
            if (!line) {
                // Stopping the server also makes read_command() return nothing, and that must not
                // be reported as the client's error.
                if (!stopping()) {
                    fail("connection ended while waiting for " + step.describe());
                }
                ok = false;
                break;
            }
            if (!step.matches(*line)) {
                fail("expected " + step.describe() + ", got \"" + printable(*line) + "\"");
                ok = false;
                break;
            }
        }
        const auto& actions = step.actions();
        for (std::size_t k = 0; ok && k < actions.size(); ++k) {
            ok = run_action(s, actions[k]);
            // After a close, a reset or a hang nothing more can be played: anything the
            // script still holds is a mistake in the script.
            if (ok && s.ended && (k + 1 < actions.size() || i + 1 < steps.size())) {
                fail("the script goes on after the session ended (step " + step.describe() + ")");
                ok = false;
            }
            if (s.ended) {
                break;
            }
        }
    }
    {
        // Counted before the recording phase, so wait_done() can succeed while the client still
        // holds the connection open.
        std::lock_guard lock(FMutex);
        if (ok) {
            ++FPlayed;
        }
    }
    FChanged.notify_all();
    // Keep recording what the client sends, answering nothing, until it closes, the
    // server stops, or a new control connection comes (this one then stays open, unread).
    while (s.control) {
        // Lines that arrived together with the last scripted one are already buffered.
        if (s.pending.find('\n') != std::string::npos) {
            // The result can be dropped, because read_command() has already recorded the line.
            read_command(s);
            continue;
        }
        // The result is an index into the list: 0 is the control connection, 1 the listening
        // socket.
        const int r =
            wait_any({s.control.get(), FListen.get()}, FWake.get(), std::chrono::milliseconds(-1));
        if (r == stop_requested) {
            return;
        }
        if (r == 1) {
            // Moved away instead of closed, since closing it would show the earlier client an end
            // of connection that no script asked for. It is closed when the server is destroyed.
            FRetired.push_back(std::move(s.control));
            return;
        }
        if (!read_command(s)) {
            return;
        }
    }
}

bool scripted_server::ensure_data(session& s) {
    // An open connection is used first, then a passive listener, then the PORT address. The
    // listener comes before the address because port_target survives a later PASV, and the client
    // would then be connecting to us. The opening itself is done by run_action(), which records
    // its own failure.
    if (s.data) {
        return true;
    }
    if (s.data_listener) {
        return run_action(s, {kind::accept_data, {}, {}, {}});
    }
    if (s.port_target) {
        return run_action(s, {kind::connect_port, {}, {}, {}});
    }
    fail("a data action with no data connection, listener or PORT address");
    return false;
}

bool scripted_server::run_action(session& s, const script_action& a) {
    // Returns true when the script may go on. False means either a failure, already recorded
    // through fail(), or that the server is stopping, which is not recorded.
    const int wake = FWake.get();
    switch (a.what) {
    case kind::write:
        // Noted before sending, so a test that has seen the client react to the reply finds it in
        // the transcript.
        note("S: " + printable(a.text));
        if (!send_all(s.control.get(), a.text, wake)) {
            fail("write failed: the client has closed");
            return false;
        }
        return true;
    case kind::split: {
        // The bytes before `from` have been written. The text size is added as the last cut so
        // that the tail goes out too. For the 8 bytes "220 Hi\r\n" and cuts {3, 3, 20}, bytes 0 to
        // 2 are sent, the second 3 is skipped, 20 is lowered to 8 and sends bytes 3 to 7, and the
        // final 8 is skipped.
        std::size_t from = 0;
        std::vector<std::size_t> cuts = a.cuts;
        cuts.push_back(a.text.size());
        for (std::size_t cut : cuts) {
            cut = std::min(cut, a.text.size());
            if (cut <= from) {
                continue;
            }
            // No pause comes before the first piece. Waiting on the wake descriptor gives a sleep
            // that stopping the server can cut short.
            if (from > 0 && wait_fd(wake, wake, a.pause) < 0) {
                return false;
            }
            const std::string_view piece = std::string_view(a.text).substr(from, cut - from);
            note("S: " + printable(piece) + " (piece)");
            if (!send_all(s.control.get(), piece, wake)) {
                fail("write failed: the client has closed");
                return false;
            }
            from = cut;
        }
        return true;
    }
    case kind::pause:
        // Running into the timeout is the normal end of a pause, so 0 counts as success.
        return wait_fd(wake, wake, a.pause) >= 0;
    case kind::close:
        note("*: server closes the control connection");
        s.control.reset();
        s.ended = true;
        return true;
    case kind::reset:
        note("*: server resets the control connection");
        close_with_reset(s.control);
        s.ended = true;
        return true;
    case kind::hang:
        note("*: server stops answering");
        // The control connection is left open, so play_script() moves on to recording what the
        // client sends.
        s.ended = true;
        return true;
    case kind::pasv:
    case kind::listen_data: {
        // Listens on the address the client used for the control connection, with a port picked by
        // the system. A data connection left from an earlier transfer is dropped first, or
        // ensure_data() would go on using it.
        const std::string local = local_endpoint(s.control.get()).address;
        s.data.reset();
        s.data_listener = listen_on(local, 0, 4);
        const std::uint16_t port = local_endpoint(s.data_listener.get()).port;
        note("*: data listener on " + local + ":" + std::to_string(port));
        if (a.what == kind::listen_data) {
            return true;
        }
        std::string digits = a.text;
        if (digits.empty()) {
            digits = local;
            std::replace(digits.begin(), digits.end(), '.', ',');
        }
        // Sent after the listener exists, so the client may connect at once and wait in the
        // backlog until accept_data. The port is split as in a PORT argument: 51210 becomes 51210
        // >> 8 = 200 and 51210 & 0xff = 10.
        return run_action(s, {kind::write,
                              "227 Entering Passive Mode (" + digits + "," +
                                  std::to_string(port >> 8) + "," + std::to_string(port & 0xff) +
                                  ").\r\n",
                              {},
                              {}});
    }
    case kind::accept_data: {
        if (!s.data_listener) {
            fail("accept_data without a data listener");
            return false;
        }
        // A timeout is the client's failure and is recorded; a stop ends the action silently.
        int r = wait_fd(s.data_listener.get(), wake, data_deadline);
        if (r <= 0) {
            if (r == 0) {
                fail("the client did not open the passive data connection");
            }
            return false;
        }
        s.data.reset(::accept4(s.data_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // One listener serves one data connection. With it gone, a later data action cannot wait
        // on it for a second one.
        s.data_listener.reset();
        if (!s.data) {
            fail("accept of the data connection failed");
            return false;
        }
        const endpoint peer = peer_endpoint(s.data.get());
        {
            std::lock_guard lock(FMutex);
            FDataPeers.push_back(peer);
        }
        note("*: data connection accepted from " + peer.address + ":" + std::to_string(peer.port));
        return true;
    }
    case kind::connect_port: {
        if (!s.port_target) {
            fail("connect_port without a readable PORT command");
            return false;
        }
        // From the control connection's own address, as a real server does: a client
        // that checks the data peer compares it with the control peer.
        s.data = connect_to(s.port_target->address, s.port_target->port, data_deadline,
                            local_endpoint(s.control.get()).address);
        if (!s.data) {
            fail("cannot connect to the PORT address " + s.port_target->address + ":" +
                 std::to_string(s.port_target->port));
            return false;
        }
        {
            std::lock_guard lock(FMutex);
            // The address named by the client is recorded here, whereas the passive case records
            // the peer address of the accepted socket.
            FDataPeers.push_back(*s.port_target);
        }
        note("*: data connection made to " + s.port_target->address + ":" +
             std::to_string(s.port_target->port));
        return true;
    }
    case kind::stranger_connect: {
        if (!s.port_target) {
            fail("stranger_connect without a readable PORT command");
            return false;
        }
        unique_fd stranger = connect_to(s.port_target->address, s.port_target->port, data_deadline,
                                        stranger_address);
        // Being unable to connect is an acceptable outcome, for example when the client no longer
        // listens. The script goes on and stranger_closed() keeps its earlier value.
        if (!stranger) {
            note("*: the stranger could not connect");
            return true;
        }
        // The client may accept and then close; EOF or RST both count as closed.
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + stranger_deadline;
        while (true) {
            // The remaining time is worked out again on each round, so a client that keeps sending
            // cannot prolong the wait. What it sends is discarded.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            int r = wait_fd(stranger.get(), wake, left);
            if (r < 0) {
                return false;
            }
            if (r == 0) {
                break;
            }
            char buf[4096];
            if (::recv(stranger.get(), buf, sizeof buf, 0) <= 0) {
                closed = true;
                break;
            }
        }
        {
            std::lock_guard lock(FMutex);
            // Set only after a stranger has connected and been watched to the end; stopping the
            // server during the wait leaves it unchanged.
            FStrangerClosed = closed;
        }
        note(std::string("*: stranger from ") + stranger_address +
             (closed ? " was closed by the client" : " stayed open"));
        return true;
    }
    case kind::send_data:
        // The connection stays open after the write. A client that reads until end of file needs a
        // close_data action to see the end.
        if (!ensure_data(s)) {
            return false;
        }
        note("*: data sends " + std::to_string(a.text.size()) + " bytes");
        if (!send_all(s.data.get(), a.text, wake)) {
            fail("data write failed: the client has closed the data connection");
            return false;
        }
        return true;
    case kind::offer_data: {
        if (!ensure_data(s)) {
            return false;
        }
        // Sent in blocks so that an early close is noticed part of the way: 150000 bytes go out as
        // 65536, 65536 and 18928. A failed block ends the loop, yet the action still succeeds.
        std::size_t sent = 0;
        while (sent < a.text.size()) {
            const std::size_t n = std::min<std::size_t>(65536, a.text.size() - sent);
            if (!send_all(s.data.get(), std::string_view(a.text).substr(sent, n), wake)) {
                break;
            }
            sent += n;
        }
        note("*: data offered " + std::to_string(a.text.size()) + " bytes, " +
             (sent < a.text.size() ? "the client closed early" : "all written"));
        return true;
    }
    case kind::receive_data:
    case kind::wait_data_closed: {
        // Both actions read until the client closes and differ only in whether the bytes are kept
        // as an upload. On a timeout or a stop the partial data is dropped.
        if (!ensure_data(s)) {
            return false;
        }
        std::string got;
        while (true) {
            int r = wait_fd(s.data.get(), wake, idle_deadline);
            if (r <= 0) {
                if (r == 0) {
                    fail("the client did not close the data connection");
                }
                return false;
            }
            char buf[65536];
            ssize_t n = ::recv(s.data.get(), buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        // Leaves no data connection, so the next data action has to open a new one.
        s.data.reset();
        note("*: client closed the data connection after " + std::to_string(got.size()) + " bytes");
        if (a.what == kind::receive_data) {
            // Locked only after note() has returned, since note() takes the same mutex.
            std::lock_guard lock(FMutex);
            FUploads.push_back(std::move(got));
        }
        return true;
    }
    case kind::close_data:
        // When no connection is open yet, it is opened first and then closed, which the client
        // sees as an empty transfer.
        if (!ensure_data(s)) {
            return false;
        }
        note("*: server closes the data connection");
        s.data.reset();
        return true;
    case kind::reset_data:
        if (!ensure_data(s)) {
            return false;
        }
        note("*: server resets the data connection");
        close_with_reset(s.data);
        return true;
    case kind::wait_closed:
        // Commands that still arrive are recorded but neither matched nor answered. Afterwards the
        // session counts as ended, so a further action or step is an error.
        while (read_command(s)) {
        }
        if (stopping()) {
            return false;
        }
        s.ended = true;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Records

bool scripted_server::wait_done(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    // An error ends the wait early, so the predicate being true does not mean success, and the
    // outcome is worked out again below. With nothing queued, 0 >= 0 holds and the call returns at
    // once.
    FChanged.wait_for(lock, timeout, [&] { return !FErrors.empty() || FPlayed >= FQueued; });
    return FErrors.empty() && FPlayed >= FQueued;
}

bool scripted_server::wait_commands(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    // Counts lines from all connections together, including mismatched ones and those that came
    // after the script's end.
    return FChanged.wait_for(lock, timeout, [&] { return FCommands.size() >= n; });
}

bool scripted_server::wait_client_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    // The close is noticed when the server thread next reads the control connection, so one that
    // happens during a data action shows up later.
    return FChanged.wait_for(lock, timeout, [&] { return FClientClosed; });
}

std::vector<std::string> scripted_server::commands() const {
    // This and the getters below return copies made under the lock, so the result does not change
    // while the server thread goes on recording.
    std::lock_guard lock(FMutex);
    return FCommands;
}

std::string scripted_server::received_bytes() const {
    std::lock_guard lock(FMutex);
    return FReceived;
}

std::vector<std::string> scripted_server::uploads() const {
    std::lock_guard lock(FMutex);
    return FUploads;
}

std::vector<endpoint> scripted_server::data_peers() const {
    std::lock_guard lock(FMutex);
    return FDataPeers;
}

std::optional<bool> scripted_server::stranger_closed() const {
    std::lock_guard lock(FMutex);
    return FStrangerClosed;
}

std::size_t scripted_server::connections() const {
    std::lock_guard lock(FMutex);
    return FConnections;
}

std::vector<std::string> scripted_server::errors() const {
    std::lock_guard lock(FMutex);
    return FErrors;
}

std::string scripted_server::report() const {
    std::lock_guard lock(FMutex);
    std::string out = "scripted server transcript:\n";
    // Errors need no section of their own, because fail() has put them among these lines with the
    // "!: " mark, at the point where they happened.
    for (const auto& l : FTranscript) {
        out += "  " + l + "\n";
    }
    // Covers scripts that failed, are still being played or have not been started, since FPlayed
    // grows only at a script's successful end.
    if (FPlayed < FQueued) {
        out += "  (" + std::to_string(FQueued - FPlayed) + " script(s) not played to the end)\n";
    }
    return out;
}

} // namespace vt::test
