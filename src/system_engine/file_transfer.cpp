// Buffered RETR and STOR over the system engine's data connection.
#include "system_engine/file_transfer.hpp"

#include "ftp_protocol/reply_text.hpp"
#include "system_engine/error_codes.hpp"

#include <cstring>
#include <string>

namespace vt::platform::wininet::detail {

file_transfer::file_transfer(ftp_session& session, bool writing, bool send_first)
    : session_(session), writing_(writing), send_first_(writing && send_first),
      buffer_(session.take_spare_buffer()) {
    if (!buffer_) {
        buffer_.reset(new char[transfer_buffer_size]);
    }
}

file_transfer::~file_transfer() {
    session_.keep_spare_buffer(std::move(buffer_));
}

std::uint32_t file_transfer::open(std::string_view verb, std::string_view name, char type) {
    if (const std::uint32_t r = session_.set_type(type); r != 0) {
        return r;
    }
    ftp_reply answer;
    const std::uint32_t r =
        session_.start_transfer(verb, name, data_, final_seen_, answer, send_first_, answer_due_);
    started_ = r == 0;
    // Line ends turn into other byte counts in ASCII mode: only a binary count can be
    // held against what arrives.
    if (started_ && !writing_ && type == 'I' && answer.kind() == 1) {
        // The byte count a server announces in its preliminary reply to RETR.
        if (const auto announced = ftp_protocol::announced_size(answer.text)) {
            expected_ = static_cast<std::uint64_t>(*announced);
        }
        restart_ = session_.last_restart();
    }
    return r;
}

void file_transfer::check_size() {
    if (error_ != 0 || !expected_ || *expected_ == received_) {
        return;
    }
    // After REST some servers (vsftpd) announce the whole file, others what is left.
    if (restart_ > 0 && *expected_ == received_ + restart_) {
        return;
    }
    // The server closed the data connection normally and may even say 226, but what
    // came is not the file it announced: a short file must not pass for the whole one.
    error_ = ERROR_INTERNET_EXTENDED_ERROR;
    size_mismatch_ = true;
    last_response& last = thread_last_response();
    last.code = 426;
    // The same words as the socket client's, so both backends read alike.
    last.text = "426 Transfer size mismatch: expected " + std::to_string(*expected_) +
                " bytes, received " + std::to_string(received_) + "\r\n";
}

std::uint32_t file_transfer::end_of_data() {
    eof_ = true;
    data_.close();
    if (!final_seen_) {
        final_seen_ = true;
        if (const std::uint32_t r = session_.finish_transfer(); r != 0 && error_ == 0) {
            error_ = r;
        }
    }
    check_size();
    return error_;
}

bool file_transfer::receive_into(char* into, std::size_t capacity, std::size_t& received) {
    received = 0;
    if (const std::uint32_t r =
            data_.receive_some(into, capacity, received, session_.control().timeouts.receive_ms);
        r != 0) {
        error_ = r;
        data_.close();
        return false;
    }
    if (received == 0) {
        end_of_data();
        return false;
    }
    received_ += received;
    return true;
}

std::uint32_t file_transfer::read(void* buffer, std::uint32_t size, std::uint32_t& got) {
    got = 0;
    auto* out = static_cast<char*>(buffer);
    while (got < size) {
        if (begin_ < end_) {
            const std::size_t n = std::min<std::size_t>(end_ - begin_, size - got);
            std::memcpy(out + got, buffer_.get() + begin_, n);
            begin_ += n;
            got += static_cast<std::uint32_t>(n);
            continue;
        }
        if (error_ != 0 || eof_) {
            break;
        }
        // A large request goes straight into the caller's memory; small ones are served
        // from one large receive.
        const std::size_t wanted = size - got;
        const bool direct = wanted >= direct_transfer_size;
        char* into = direct ? out + got : buffer_.get();
        std::size_t received = 0;
        if (!receive_into(into, direct ? wanted : transfer_buffer_size, received)) {
            break;
        }
        if (direct) {
            got += static_cast<std::uint32_t>(received);
        } else {
            begin_ = 0;
            end_ = received;
        }
    }
    return error_;
}

std::uint32_t file_transfer::read_some(std::string_view& got) {
    got = {};
    if (begin_ < end_) {
        got = std::string_view(buffer_.get() + begin_, end_ - begin_);
        begin_ = end_;
        return 0;
    }
    if (error_ != 0 || eof_) {
        return error_;
    }
    std::size_t received = 0;
    if (!receive_into(buffer_.get(), transfer_buffer_size, received)) {
        return error_;
    }
    begin_ = end_ = 0;
    got = std::string_view(buffer_.get(), received);
    return 0;
}

std::uint32_t file_transfer::take_answer() {
    answer_due_ = false;
    ftp_reply answer;
    const std::uint32_t r = session_.read_transfer_answer(answer, final_seen_);
    if (r != 0) {
        // A refusal is the transfer's one reply; any other failure broke the connection.
        final_seen_ = true;
        refused_ = r == ERROR_INTERNET_EXTENDED_ERROR;
    }
    return r;
}

std::uint32_t file_transfer::send_data(const char* data, std::size_t size) {
    control_channel& control = session_.control();
    const std::uint32_t timeout_ms = control.timeouts.send_ms;
    while (answer_due_) {
        std::size_t sent = 0;
        bool spoke = false;
        if (const std::uint32_t r = data_.send_watching(
                data, size, sent, timeout_ms, control.stream(), control.has_pending(), spoke);
            r != 0) {
            return r;
        }
        data += sent;
        size -= sent;
        if (!spoke) {
            return 0;
        }
        // The server answered while it took no data: a refusal ends the send at once
        // instead of at the timeout.
        if (const std::uint32_t r = control.take_ready(); r != 0) {
            return r;
        }
        if (control.has_pending()) {
            if (const std::uint32_t r = take_answer(); r != 0) {
                return r;
            }
        }
    }
    return size == 0 ? 0 : data_.send_all(data, size, timeout_ms);
}

std::uint32_t file_transfer::flush() {
    if (end_ == 0 || error_ != 0) {
        return error_;
    }
    const std::uint32_t r = send_data(buffer_.get(), end_);
    end_ = 0;
    if (r != 0) {
        error_ = r;
        data_.close();
    }
    return error_;
}

std::uint32_t file_transfer::write(const void* buffer, std::uint32_t size) {
    const auto* in = static_cast<const char*>(buffer);
    while (size > 0 && error_ == 0) {
        if (end_ == 0 && size >= direct_transfer_size) {
            const std::uint32_t r = send_data(in, size);
            if (r != 0) {
                error_ = r;
                data_.close();
            }
            break;
        }
        const std::size_t n = std::min<std::size_t>(transfer_buffer_size - end_, size);
        std::memcpy(buffer_.get() + end_, in, n);
        end_ += n;
        in += n;
        size -= static_cast<std::uint32_t>(n);
        if (end_ == transfer_buffer_size) {
            flush();
        }
    }
    return error_;
}

std::uint32_t file_transfer::close() {
    if (closed_ || !started_) {
        return error_;
    }
    closed_ = true;
    if (writing_) {
        flush();
        // Over TLS the close message says the file is complete: a server must not take a
        // connection that merely ended for the whole file.
        if (const std::uint32_t r = data_.close_tls(session_.control().timeouts.send_ms);
            r != 0 && error_ == 0) {
            error_ = r;
        }
        // The close is the end of the file for the server; its verdict comes after it.
        data_.close();
        if (!answer_due_ && !final_seen_ && error_ == 0 && !session_.control().has_pending()) {
            session_.control().expect_reply();
        }
        if (answer_due_ && error_ == ERROR_INTERNET_TIMEOUT) {
            // The server neither took data nor said a word for a whole timeout, which is
            // what waiting for its first answer would have ended with: no second wait.
            answer_due_ = false;
            final_seen_ = true;
            session_.control().break_off(error_);
        } else if (answer_due_) {
            const std::uint32_t r = take_answer();
            if (r == ERROR_INTERNET_EXTENDED_ERROR || (r != 0 && error_ == 0)) {
                error_ = r;
            }
        }
        if (!final_seen_) {
            final_seen_ = true;
            const std::uint32_t r = session_.finish_transfer();
            // A refusal explains a failed send better than the send's own error: its
            // reply text is what the caller can show.
            if (r == ERROR_INTERNET_EXTENDED_ERROR || (r != 0 && error_ == 0)) {
                error_ = r;
            }
        }
        return error_;
    }
    if (!eof_) {
        // Ended early by the caller: dropping the data connection makes the server end
        // the transfer, and its one reply to it keeps the control connection in step.
        eof_ = true;
        data_.close();
        if (!final_seen_) {
            final_seen_ = true;
            if (const std::uint32_t r = session_.finish_transfer();
                r != 0 && r != ERROR_INTERNET_EXTENDED_ERROR) {
                return r;
            }
        }
    }
    return error_;
}

} // namespace vt::platform::wininet::detail
