// A small FTP server that behaves well until it is armed with one fault, which it then
// injects once, at one phase of the next session: the greeting, the reply to USER,
// PASS, FEAT, CWD, TYPE or SIZE, the data-port step (PASV, EPSV, PORT, EPRT), the
// preliminary reply of a transfer, its data connection, the middle of its data, its
// final reply, or QUIT.
//
// Unlike the scripted server it needs no transcript: it answers whatever the client
// sends, from a fixed in-memory tree (a root holding "ref.bin" and the folder "dir" with
// a few hundred entries), so one fault can be tried against any client and operation.
// It is permissive on purpose: it serves a client that went on after a login it should
// have taken for failed, so that such a client shows up as a success where none may be.
//
// A fault that would leave the client waiting (stall, drip) lasts until the client
// closes the control connection or give_up passes; then gave_up() is set before the
// server closes everything, so a test can tell a client that ended the wait from one
// that was rescued.
#pragma once

#include "support/net.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::test {

enum class fault_phase : std::uint8_t {
    none,
    greeting,
    user,
    pass,
    feat,
    cwd,
    type,
    size,
    data_port,      // the first PASV, EPSV, PORT or EPRT
    transfer_reply, // the preliminary reply to the first RETR, STOR, LIST or NLST
    data_connect,   // that transfer's data connection, once open
    mid_data,       // halfway through that transfer's data
    final_reply,    // that transfer's final reply
    quit,
};

enum class fault_kind : std::uint8_t {
    none,
    close,      // FIN instead of the reply (on a data phase: of the data connection)
    reset,      // RST instead of the reply (data phase: of the data connection)
    stall,      // nothing more, until the client gives up
    drip,       // control: an endless multi-line reply, one byte per 100 ms; data: the
                // rest of the data in 20 pieces 100 ms apart, then a normal ending
    garbage,    // a line of binary junk instead of the reply
    overlong,   // the reply with 8 KiB of text added to its line
    wrong_code, // a preliminary 150 where a final reply belongs; at the preliminary
                // reply of a transfer, 226 at once with no data connection
    long_code,  // the reply with a fourth digit in its code ("2300 ...")
    unasked,    // the reply, then "200 Nobody asked for this" in the same send
    short_data, // half the data, the data connection closed, then 226
    long_data,  // the data and 64 KiB more, then 226
    stranger,   // active: 127.0.0.2 connects to the PORT address before the server;
                // passive: the 227 reply names 127.0.0.2, where a stranger listens
};

std::string_view name_of(fault_phase phase);
std::string_view name_of(fault_kind kind);

// The names of the entries the server lists for "dir", in order.
std::vector<std::string> fault_server_dir_entries();

class fault_server {
public:
    // Listens on address:port; the port 0 takes any free one.
    explicit fault_server(const std::string& address, std::uint16_t port = 0);
    ~fault_server();
    fault_server(const fault_server&) = delete;
    fault_server& operator=(const fault_server&) = delete;

    const std::string& address() const { return FAddress; }
    std::uint16_t port() const { return FPort; }

    // The fault for the next session that connects after this call.
    void arm(fault_phase phase, fault_kind kind, std::chrono::milliseconds give_up);

    // The bytes RETR ref.bin sends; "dir"'s LIST text as sent (lines end in CR LF).
    const std::string& reference_file() const { return FReference; }
    const std::string& dir_listing() const { return FDirListing; }
    // What the data connections of RETR carried, in order, stranger bytes excluded.
    std::vector<std::string> sent_downloads() const;
    // The file STOR stored under the name, as it arrived; empty when none arrived.
    std::string stored(const std::string& name) const;
    bool has_stored(const std::string& name) const;
    // Waits until STOR stored a file of that name.
    bool wait_stored(const std::string& name, std::chrono::milliseconds timeout) const;

    // Whether the armed fault was injected; whether a stall or drip ran out its
    // give_up time (the client never ended it); the bytes a stranger received.
    bool injected() const { return FInjected.load(); }
    bool gave_up() const { return FGaveUp.load(); }
    std::size_t stranger_received() const { return FStrangerReceived.load(); }
    // Whether the current session is logged in and answering: a client in step with it
    // can use it. False during a stall or drip and once the session ended.
    bool serving() const;
    // Whether the session is serving and waiting for the next command, everything it had
    // to send sent; wait_settled waits (up to the timeout) until it waits for a command
    // or no longer serves.
    bool settled() const;
    bool wait_settled(std::chrono::milliseconds timeout) const;

    // Every command line received, on all connections, in order; what arrived during a
    // stall or drip is one "(unanswered) ..." entry per read.
    std::vector<std::string> commands() const;
    std::size_t command_count() const;
    // Waits until the server holds no control or data connection of a session.
    bool wait_idle(std::chrono::milliseconds timeout) const;
    // The transcript, for failure messages.
    std::string report() const;

private:
    struct session;
    void serve();
    void run_session(unique_fd control);
    bool handle(session& s, const std::string& line);
    bool reply(session& s, fault_phase phase, const std::string& lines);
    bool control_fault(session& s, fault_kind kind, const std::string& lines);
    // Marks the armed fault as injected now, recorded as "fault <kind> at <where>".
    void fire(session& s, std::string_view where);
    // A close (answered with close_reply) or reset (426) of the data connection; any
    // other fault stalls.
    bool data_fault(session& s, unique_fd& data, const char* close_reply);
    bool transfer(session& s, const std::string& verb, const std::string& arg);
    bool open_data(session& s, bool upload, unique_fd& data);
    std::optional<bool> receive_upload(session& s, const std::string& name, unique_fd& data);
    std::optional<bool> send_download(session& s, const std::string& verb,
                                      const std::string& payload, unique_fd& data);
    bool stall(session& s);
    bool drip(session& s, std::string_view code);
    void record(std::string line);
    // Bytes that arrived while a stall or drip answered nothing: counted as commands.
    void note_late(const std::string& bytes);
    void set_awaiting(bool awaiting);
    void set_serving(bool serving);
    bool stopping() const;

    std::string FAddress;
    std::uint16_t FPort = 0;
    unique_fd FListen;
    unique_fd FWake;
    std::string FReference;
    std::string FDirListing;
    std::string FRootListing;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    fault_phase FArmedPhase = fault_phase::none;
    fault_kind FArmedKind = fault_kind::none;
    std::chrono::milliseconds FGiveUp{10000};
    bool FArmPending = false;
    bool FBusy = false;
    bool FAwaiting = false;
    bool FServing = false;
    std::vector<std::string> FCommands;
    std::vector<std::string> FTranscript;
    std::vector<std::string> FDownloads;
    std::map<std::string, std::string> FStored;
    std::atomic<bool> FInjected{false};
    std::atomic<bool> FGaveUp{false};
    std::atomic<std::size_t> FStrangerReceived{0};
    std::thread FThread;
};

} // namespace vt::test
