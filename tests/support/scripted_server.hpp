// A scripted FTP server for client behaviour no real server shows on demand: split and
// multi-line replies, odd codes, silence, closes and resets at any point, 226 before or
// after the data close, malformed or foreign 227 replies, strangers on the PORT address.
//
// A script reads like a transcript of the session:
//
//     ftp_script s;
//     s.greet("220 Ready");
//     s.on("USER test").reply("331 Password required");
//     s.on("PASS secret").reply("230 Logged in");
//     s.on("PASV").pasv();
//     s.on("RETR f.bin").reply("150 Opening").send_data(bytes).close_data().reply("226 Done");
//     s.on("QUIT").reply("221 Bye").close();
//     scripted_server server(std::move(s));
//     ... run the client against server.address(), server.port() ...
//     ASSERT_TRUE(server.wait_done()) << server.report();
//     EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER test", ...}));
//
// The server listens on its own thread. Each control connection it accepts plays the next
// queued script: for every step it reads one command line (recorded, CR LF removed),
// checks it against the step's matcher and performs the step's actions in order. A
// mismatch is recorded as an error and ends that script. After the last step it keeps
// recording what the client sends but answers nothing, so a test can assert that
// nothing else was sent.
#pragma once

#include "support/net.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::test {

// The address the server connects from for stranger_connect().
inline constexpr const char* stranger_address = "127.0.0.2";

struct script_action {
    enum class kind {
        write,            // text: bytes written in one send
        split,            // text written in pieces cut at `cuts`, `pause` between them
        pause,            // wait `pause`
        close,            // close the control connection (FIN); ends the script
        reset,            // close the control connection with an RST; ends the script
        hang,             // answer nothing more; keep recording what arrives
        pasv,             // listen for data; reply 227 with `text` as address ("" = ours)
        listen_data,      // listen for data without replying (then write a 227 yourself)
        accept_data,      // accept the client's passive data connection
        connect_port,     // connect to the address of the last PORT command
        stranger_connect, // connect to the PORT address from 127.0.0.2; record its fate
        send_data,        // text: written on the data connection
        offer_data,       // text: written until the client closes the data connection
        receive_data,     // read the data connection until the client closes it
        close_data,       // close the data connection (FIN)
        reset_data,       // close the data connection with an RST
        wait_data_closed, // wait until the client closes the data connection
        wait_closed,      // wait until the client closes the control connection
    };
    kind what = kind::write;
    std::string text;
    std::vector<std::size_t> cuts;
    std::chrono::milliseconds pause{0};
};

// One exchange: the command the client must send (none for the greeting) and what the
// server does then. Builder calls return the step, so actions chain.
class script_step {
public:
    enum class match { none, exact, prefix, any };

    script_step(match how, std::string text) : FMatch(how), FText(std::move(text)) {}

    // One reply line; CR LF is added. Multi-line replies: lines({...}).
    script_step& reply(std::string_view line);
    // Several lines, each followed by CR LF, written in one send.
    script_step& lines(const std::vector<std::string>& lines);
    // Bytes exactly as given (LF-only line ends, NULs, partial lines), in one send.
    script_step& raw(std::string_view bytes);
    // Bytes written in pieces: cut before each offset in cuts, pausing between pieces so
    // they reach the client as separate reads.
    script_step& split(std::string_view bytes, std::vector<std::size_t> cuts,
                       std::chrono::milliseconds pause = 30ms);
    script_step& delay(std::chrono::milliseconds pause);
    // Each of these ends the session: no action or step may follow (that is an error).
    script_step& close();
    script_step& reset();
    script_step& hang();

    // Passive data: listens on the control connection's local address and replies
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." with that address, or with the
    // given "h1,h2,h3,h4" (the port stays ours, so a client that uses the control
    // peer's address still reaches us). Name an address where nothing listens and that
    // refuses at once, such as "127,0,0,3", so a client that trusts it fails fast.
    script_step& pasv(std::string_view address = {});
    // Listens for data without a reply, for a hand-written or malformed 227.
    script_step& listen_data();
    script_step& accept_data();
    // Active data: connects to the address and port of the last PORT command.
    script_step& connect_port();
    // Connects to the last PORT address from 127.0.0.2 and records whether the client
    // closed that connection within 3 s (see scripted_server::stranger_closed()).
    script_step& stranger_connect();
    // Data actions open the data connection first when none is open: accepting when a
    // passive listener exists, else connecting to the last PORT address.
    script_step& send_data(std::string_view bytes);
    script_step& send_data(const std::vector<std::uint8_t>& bytes);
    // Like send_data, but the client may close the data connection before it has
    // everything (an aborted download): that ends the sending, not the script.
    script_step& offer_data(std::string_view bytes);
    script_step& receive_data();
    script_step& close_data();
    script_step& reset_data();
    script_step& wait_data_closed();
    script_step& wait_closed();

    bool matches(const std::string& line) const;
    std::string describe() const;
    const std::vector<script_action>& actions() const { return FActions; }
    match how() const { return FMatch; }

private:
    script_step& add(script_action a);

    match FMatch;
    std::string FText;
    std::vector<script_action> FActions;
};

class ftp_script {
public:
    // The greeting step (no command); chain further actions on it. greet("") sends no
    // line, for a greeting built from raw() or split() (an empty line is raw("\r\n")).
    // A script without a greeting sends nothing first: the "never greets" case.
    script_step& greet(std::string_view line = "220 Scripted server ready");
    // Steps for the next command: exact line, line prefix, or any line.
    script_step& on(std::string_view line);
    script_step& on_prefix(std::string_view prefix);
    script_step& on_any();

    const std::deque<script_step>& steps() const { return FSteps; }

private:
    std::deque<script_step> FSteps; // a deque keeps references from the builder valid
};

class scripted_server {
public:
    // Listens on address:port (port 0: any free port); plays scripts given to play().
    explicit scripted_server(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    // Listens on 127.0.0.1, any port, and plays the script on the first connection.
    explicit scripted_server(ftp_script script);
    ~scripted_server();
    scripted_server(const scripted_server&) = delete;
    scripted_server& operator=(const scripted_server&) = delete;

    const std::string& address() const { return FAddress; }
    std::uint16_t port() const { return FPort; }

    // Queues a script for the next control connection.
    void play(ftp_script script);

    // Waits until every queued script has been played to its end without a mismatch;
    // false at the deadline or after an error (see report()).
    bool wait_done(std::chrono::milliseconds timeout = 5s) const;
    // Waits until at least n command lines have arrived.
    bool wait_commands(std::size_t n, std::chrono::milliseconds timeout = 5s) const;
    // Waits until the client closed the current control connection.
    bool wait_client_closed(std::chrono::milliseconds timeout = 5s) const;

    // Every command line received, on all connections, in order, without line ends.
    std::vector<std::string> commands() const;
    // The raw bytes received on the control connections.
    std::string received_bytes() const;
    // The bytes of each upload (receive_data), in order.
    std::vector<std::string> uploads() const;
    // The peer address of each data connection, in order (accepted or connected).
    std::vector<endpoint> data_peers() const;
    // The stranger's fate: true if the client closed it, false if it stayed open,
    // nullopt when no stranger connected (or it could not connect).
    std::optional<bool> stranger_closed() const;
    // How many control connections were accepted.
    std::size_t connections() const;
    // Mismatches and failed actions.
    std::vector<std::string> errors() const;
    // The transcript ("C: ", "S: ", "*: " lines) and the errors, for failure messages.
    std::string report() const;

private:
    struct session;
    void serve();
    void play_script(const ftp_script& script, unique_fd control);
    bool run_action(session& s, const script_action& a);
    bool ensure_data(session& s);
    std::optional<std::string> read_command(session& s);
    void note(std::string line);
    void fail(std::string what);
    bool stopping() const;

    std::string FAddress;
    std::uint16_t FPort = 0;
    unique_fd FListen;
    unique_fd FWake; // eventfd, readable once the server stops

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::deque<ftp_script> FQueue;
    std::size_t FPlayed = 0;
    std::size_t FQueued = 0;
    std::size_t FConnections = 0;
    bool FClientClosed = false;
    std::vector<std::string> FCommands;
    std::string FReceived;
    std::vector<std::string> FUploads;
    std::vector<endpoint> FDataPeers;
    std::optional<bool> FStrangerClosed;
    std::vector<std::string> FErrors;
    std::vector<std::string> FTranscript;

    std::vector<unique_fd> FRetired; // earlier control connections, kept open (server thread)
    std::thread FThread;
};

} // namespace vt::test
