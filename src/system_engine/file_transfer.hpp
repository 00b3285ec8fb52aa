// One open remote file of the system engine: a RETR or STOR (or a listing) on its own data
// connection,
// buffered so that many small reads or writes become few large system calls.
#pragma once

#include "system_engine/ftp_session.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vt::platform::wininet::detail {

// Bytes moved per system call at the most (and the buffer each open file holds).
constexpr std::size_t transfer_buffer_size = 1024 * 1024;
// A read or write of at least this much, with nothing buffered, goes straight between the
// caller's memory and the socket: copying it through the buffer would only add a pass
// over every byte.
constexpr std::size_t direct_transfer_size = 64 * 1024;

class file_transfer {
public:
    // The session must outlive the transfer. With send_first an upload in passive mode
    // on a session without TLS sends its data without waiting for the server's first
    // answer to the command; that answer is read when the control connection speaks
    // during a send that waits for room, or at close. A refusal then still fails the
    // transfer with ERROR_INTERNET_EXTENDED_ERROR and the refusal as the last response.
    file_transfer(ftp_session& session, bool writing, bool send_first = false);
    // Leaves its buffer to the session's next transfer.
    ~file_transfer();
    file_transfer(const file_transfer&) = delete;
    file_transfer& operator=(const file_transfer&) = delete;

    // TYPE (I or A), then `verb` (RETR, STOR, LIST, MLSD) with `name`.
    std::uint32_t open(std::string_view verb, std::string_view name, char type);
    // Fills `buffer` with `size` bytes, fewer only at the end; got counts them. At the end
    // the final reply is read: a refusal gives ERROR_INTERNET_EXTENDED_ERROR. So does a
    // binary download whose byte count differs from the one the server announced, with
    // a last response of our own that says how many bytes were expected and received.
    std::uint32_t read(void* buffer, std::uint32_t size, std::uint32_t& got);
    // Reads what arrives next and gives a view of it in the transfer's own buffer, valid
    // until the next call: no copy for a reader that takes the bytes where they are.
    // Empty at the end, with the final reply read and judged as by read().
    std::uint32_t read_some(std::string_view& got);
    // Takes all `size` bytes (sent when the buffer fills, or at close).
    std::uint32_t write(const void* buffer, std::uint32_t size);
    // Ends the transfer in step with the server: sends what is buffered and waits for the
    // final reply (a read ended early drops the data connection first). 0 when the
    // transfer went through, or was ended early by the caller, or never started.
    std::uint32_t close();

    bool writing() const { return writing_; }
    // The size the server announced for a binary download; none when it named none.
    std::optional<std::uint64_t> announced_size() const { return expected_; }
    // Whether the transfer failed because the bytes differ from the announced size.
    bool size_mismatch() const { return size_mismatch_; }
    // Whether the server refused the transfer command itself (its first answer).
    bool refused() const { return refused_; }

private:
    std::uint32_t flush();
    // Sends all of it; while the command's answer is due, reads it as soon as it comes.
    std::uint32_t send_data(const char* data, std::size_t size);
    // Reads the command's answer left unread by the open.
    std::uint32_t take_answer();
    // One receive of up to `capacity` bytes into `into`: false at the end of the data
    // (with the final reply judged) or on a failure, with error_ set.
    bool receive_into(char* into, std::size_t capacity, std::size_t& received);
    std::uint32_t end_of_data();
    void check_size();

    ftp_session& session_;
    bool writing_;
    bool send_first_;
    tcp_stream data_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0; // reading: the first byte not yet handed out
    std::size_t end_ = 0;   // one past the last buffered byte
    bool started_ = false;  // the server took the transfer command
    bool final_seen_ = false;
    bool answer_due_ = false; // the answer to the transfer command is still to be read
    bool refused_ = false;
    bool eof_ = false;
    bool closed_ = false;
    bool size_mismatch_ = false;
    std::uint32_t error_ = 0;               // the first failure; every later call repeats it
    std::optional<std::uint64_t> expected_; // the size the server announced, binary reads
    std::uint64_t restart_ = 0;             // the REST offset the transfer started at
    std::uint64_t received_ = 0;            // bytes that came over the data connection
};

} // namespace vt::platform::wininet::detail
