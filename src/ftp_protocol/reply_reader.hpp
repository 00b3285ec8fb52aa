// Reading FTP replies from the control connection: received bytes go in, whole lines
// come out, and each line is placed in the reply it belongs to. Both FTP clients (the
// socket client and the system engine) read their replies with these; nothing here owns
// a socket or knows a command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vt::ftp_protocol {

class reply_reader {
public:
    // The longest line, line end included, that the reader can hold.
    static constexpr std::size_t capacity = 4096;

    enum class outcome : std::uint8_t {
        line,      // a line was split off
        need_more, // no line end among the pending bytes yet
        too_long,  // the buffer is full and holds no line end: the line cannot fit
    };

    // Room after the pending bytes for the next receive; empty when the buffer is full.
    std::span<char> free_space() noexcept;
    // Counts n bytes written into free_space() as pending (n is capped at its size).
    void commit(std::size_t n) noexcept;
    // Copies as much of bytes as fits after the pending bytes; returns how much did.
    std::size_t append(std::string_view bytes) noexcept;

    // Splits off the first pending line. With accept_lf a lone LF ends a line, otherwise
    // only CR LF does. The line is given without its line end and without any CR or LF
    // left at its end; NUL and other bytes inside it are kept as they are.
    outcome next_line(bool accept_lf, std::string& line);

    std::size_t pending() const noexcept { return fill_; }
    std::string_view pending_bytes() const noexcept { return {bytes_.data(), fill_}; }
    void clear() noexcept { fill_ = 0; }

private:
    std::array<char, capacity> bytes_{};
    std::size_t fill_ = 0;
};

// The code a reply line starts with. A code is exactly three digits followed by a
// space, a hyphen or the end of the line (RFC 959); "2300 hmm", "230OK" and " 230 x"
// start with none.
struct reply_code {
    int value = 0;
    bool continued = false; // a hyphen follows: a multi-line reply begins or goes on
};
std::optional<reply_code> read_reply_code(std::string_view line) noexcept;

// Which line ends a multi-line reply.
enum class multiline_end : std::uint8_t {
    // Only a line with the first line's code and no hyphen (RFC 959). The system engine
    // collects whole replies, so a line such as "200 files" inside a "211-" reply is text.
    same_code,
    // Any line with a code and no hyphen. The socket client judges each such line as it
    // arrives, and its reply handlers rely on that.
    any_code,
};

// Where a line stands in the reply being read.
enum class reply_line : std::uint8_t {
    stray, // no reply has begun and the line starts with no code
    part,  // a line of a reply that goes on after it
    last,  // the line that completes the reply
};

// Places lines one after the other into replies. After a last line the next line
// begins a new reply.
class reply_assembler {
public:
    explicit reply_assembler(multiline_end rule) noexcept : rule_(rule) {}

    reply_line take(std::string_view line) noexcept;

    // The reply's code: with same_code the first line's, with any_code the code of the
    // last line that had one. 0 before any line with a code.
    int code() const noexcept { return code_; }
    // Whether a reply has begun and not yet completed.
    bool in_reply() const noexcept { return open_; }
    void reset() noexcept {
        code_ = 0;
        open_ = false;
    }

private:
    multiline_end rule_;
    int code_ = 0;
    bool open_ = false;
};

} // namespace vt::ftp_protocol
