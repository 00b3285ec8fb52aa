// Local file streams with share modes. An open states what it does with the file (read,
// write or both) and what other opens may do meanwhile; an open that conflicts with one
// already in place, in this process or in another process that uses these streams, is
// refused with stream_failure::sharing_violation. Programs that do not use these
// streams are not stopped: the sharing is kept with advisory open-file-description locks
// on bytes far beyond any real data. Devices and pipes are not shared.
//
// Reads and writes go through a buffer, so small calls do not mean small system calls.
#pragma once

#include "platform/stream.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vt::platform {

enum class file_mode : std::uint8_t {
    create,          // create the file, or truncate an existing one; read and write
    open_read,       // open an existing file for reading
    open_write,      // open an existing file for writing, without truncating it
    open_read_write, // open an existing file for reading and writing
};

// What other opens of the same file may do while this one is open.
enum class file_share : std::uint8_t { none, read, write, read_write };

class file_stream final : public stream {
public:
    // Opens name. A create that meets a sharing conflict leaves an existing file
    // untouched. Raises stream_error (not_found, access_denied, sharing_violation, io).
    file_stream(const std::string& name, file_mode mode, file_share share);
    // Flushes what is buffered (errors are lost: call close() to see them) and closes.
    ~file_stream() override;
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;

    std::size_t read(void* data, std::size_t size) override;
    // Without a copy when all size bytes lie in the stream's buffer already.
    const char* read_in_place(char* scratch, std::size_t size, std::size_t& got) override;
    void write(const void* data, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, seek_origin origin) override;
    std::int64_t size() override;
    // The size the open found (0 after a create), without asking the system again.
    std::int64_t size_at_open() const noexcept;
    void flush() override;
    // Flushes and closes the file; raises stream_error when either fails. The stream is
    // closed afterwards in any case, and every later operation raises stream_error.
    void close();

    const std::string& name() const noexcept { return name_; }

    // The size of the file name in bytes, or -1 when it does not exist or is no file.
    static std::int64_t file_size(const std::string& name) noexcept;

private:
    struct state;
    std::unique_ptr<state> state_;
    std::string name_;
};

// The local file of a download: created (or truncated) only when the first byte is
// written, or when create() is called at the successful end of an empty transfer. A
// download that the server accepts and then delivers nothing (a refusal after 150, a
// data connection that never comes) so leaves an existing file untouched. Until the
// file is created the stream is empty: reads give nothing, seeks move a position kept
// for the file.
class lazy_file_stream final : public stream {
public:
    // Nothing is opened yet. `share` is what other opens may do once the file is open;
    // the file is emptied only when no other open holds it at that moment.
    lazy_file_stream(std::string name, file_share share);
    ~lazy_file_stream() override = default;
    lazy_file_stream(const lazy_file_stream&) = delete;
    lazy_file_stream& operator=(const lazy_file_stream&) = delete;

    // Creates or truncates the file now, unless that happened already. Raises
    // stream_error (not_found, access_denied, sharing_violation, io).
    void create();
    bool created() const noexcept { return file_.has_value(); }

    std::size_t read(void* data, std::size_t size) override;
    // Creates the file first when it is not there yet (raising what create() raises).
    void write(const void* data, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, seek_origin origin) override;
    std::int64_t size() override;
    void flush() override;
    // Flushes and closes the file when it was created; raises stream_error when that
    // fails. Nothing happens to a file that was never created.
    void close();

    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
    file_share share_;
    std::optional<file_stream> file_;
    std::int64_t position_ = 0; // the position asked for before the file existed
};

} // namespace vt::platform
