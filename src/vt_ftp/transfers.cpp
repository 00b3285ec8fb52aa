// Downloads, uploads and listings over the engine's transfers.
#include "vt_ftp/listing.hpp"
#include "vt_ftp/local_file.hpp"
#include "vt_ftp/results.hpp"
#include "vt_ftp/session.hpp"

#include <charconv>
#include <cstring>
#include <optional>

namespace vt::handle_api {

namespace {

// The remote size by SIZE, none when the server does not tell.
std::optional<std::uint64_t> remote_size(vt_ftp& s, const char* path) {
    std::uint64_t v = 0;
    const std::string saved = s.error;
    if (size(s, path, &v) != VT_FTP_OK) {
        s.error = saved;
        return std::nullopt;
    }
    return v;
}

void note_data(std::string_view verb, std::uint64_t bytes) {
    if (platform::trace::enabled()) {
        platform::trace::note("data connection closed after " + std::to_string(bytes) + " bytes (" +
                              std::string(verb) + ")");
    }
}

// The same, -1 when the server does not tell.
std::int64_t size_or_none(vt_ftp& s, const char* path) {
    const std::optional<std::uint64_t> v = remote_size(s, path);
    return v ? static_cast<std::int64_t>(*v) : -1;
}

// The names a download or an upload of a local file needs: a usable remote one and a
// local one.
bool file_names_ok(vt_ftp& s, const char* remote, const char* local) {
    if (!command_text_ok(s, remote, "remote", false)) {
        return false;
    }
    if (local == nullptr || local[0] == 0) {
        s.error = "local: missing";
        return false;
    }
    return true;
}

// The checks a listing makes before it starts: a usable directory text (empty is the
// current one), a callback, and a connection.
int check_listing_call(vt_ftp& s, const char* dir, bool has_fn) {
    if (!command_text_ok(s, dir, "dir", true)) {
        return VT_FTP_E_USAGE;
    }
    if (!has_fn) {
        s.error = "fn: missing";
        return VT_FTP_E_USAGE;
    }
    return require_connection(s);
}

} // namespace

int get(vt_ftp& s, const char* remote, const char* local, int flags, vt_ftp_progress_fn fn,
        void* user) {
    if (!file_names_ok(s, remote, local)) {
        return VT_FTP_E_USAGE;
    }
    if ((flags & ~VT_FTP_RESUME) != 0) {
        s.error = "flags: only VT_FTP_RESUME applies to a download";
        return VT_FTP_E_USAGE;
    }
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    const bool resume = (flags & VT_FTP_RESUME) != 0;
    // A resume needs the remote size before it starts. A plain download takes the size
    // the server announces in its reply to RETR, and asks SIZE afterwards only when it
    // announced none, to tell a short transfer from a whole one.
    std::int64_t total = resume ? size_or_none(s, remote) : -1; // -1: not known
    local_file file(s.file_buffer);
    std::uint64_t offset = 0;
    if (resume) {
        if (const int rc = file.open_append(local, s.error); rc != VT_FTP_OK) {
            return rc;
        }
        offset = file.size();
        if (total >= 0 && offset == static_cast<std::uint64_t>(total)) {
            return VT_FTP_OK; // already complete: nothing to fetch, nothing changed
        }
        if (total >= 0 && offset > static_cast<std::uint64_t>(total)) {
            s.error = std::string("local file ") + local + " is larger than the remote file";
            return VT_FTP_E_LOCAL;
        }
    } else if (const int rc = file.create_temporary_beside(local, s.error); rc != VT_FTP_OK) {
        return rc;
    }
    std::uint64_t done = offset;
    std::int64_t reported = total; // the total the last progress call gave
    std::string local_error;
    const data_sink sink = [&](const char* data, std::size_t n) -> int {
        if (const int rc = file.write(data, n, local_error); rc != VT_FTP_OK) {
            return rc;
        }
        done += n;
        if (total < 0 && !resume) {
            total = s.engine->announced_size();
        }
        reported = total;
        if (fn != nullptr && fn(user, done, total) != 0) {
            return VT_FTP_E_CANCELLED;
        }
        return VT_FTP_OK;
    };
    if (fn != nullptr && fn(user, done, total) != 0) {
        s.error = "RETR: cancelled";
        return VT_FTP_E_CANCELLED;
    }
    std::string error;
    int rc = s.engine->receive("RETR", remote, offset, sink, error);
    note_data("RETR", done - offset);
    if (!resume) {
        total = s.engine->announced_size();
        if (total < 0 && rc == VT_FTP_OK) {
            total = size_or_none(s, remote);
        }
    }
    // The engines hold the bytes against an announced size themselves and fail the
    // transfer for it; the server confirmed it, so it is a short (or long) transfer.
    const bool stopped_here = rc == VT_FTP_E_LOCAL || rc == VT_FTP_E_CANCELLED;
    if ((s.engine->size_mismatch() && !stopped_here) ||
        (rc == VT_FTP_OK && total >= 0 && done != static_cast<std::uint64_t>(total))) {
        rc = VT_FTP_E_PARTIAL;
        error = std::string("RETR ") + remote + ": " + std::to_string(done) +
                (total >= 0 ? " of " + std::to_string(total) : std::string()) + " bytes arrived";
    }
    if (rc == VT_FTP_OK) {
        rc = resume ? file.close(local_error) : file.replace(local, local_error);
    }
    if (rc != VT_FTP_OK) {
        // A download never damages what is there: the temporary file goes; a resumed
        // one keeps what arrived.
        if (resume) {
            std::string ignored;
            file.close(ignored);
        } else {
            file.discard();
        }
        s.error = rc == VT_FTP_E_LOCAL && !local_error.empty() ? local_error : error;
    } else if (fn != nullptr && total != reported) {
        // The size came after the last block (an empty file, or SIZE after the transfer):
        // one more call says it. The download is complete, so its answer changes nothing.
        static_cast<void>(fn(user, done, total));
    }
    return rc;
}

int get_to(vt_ftp& s, const char* remote, std::uint64_t offset, vt_ftp_data_fn sink_fn,
           void* user) {
    if (!command_text_ok(s, remote, "remote", false)) {
        return VT_FTP_E_USAGE;
    }
    if (sink_fn == nullptr) {
        s.error = "sink: missing";
        return VT_FTP_E_USAGE;
    }
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    std::uint64_t done = 0;
    const data_sink sink = [&](const char* data, std::size_t n) -> int {
        done += n;
        return sink_fn(user, data, n) != 0 ? VT_FTP_E_CANCELLED : VT_FTP_OK;
    };
    const int rc = s.engine->receive("RETR", remote, offset, sink, s.error);
    note_data("RETR", done);
    return rc;
}

int put(vt_ftp& s, const char* local, const char* remote, int flags, vt_ftp_progress_fn fn,
        void* user) {
    if (!file_names_ok(s, remote, local)) {
        return VT_FTP_E_USAGE;
    }
    if ((flags & ~(VT_FTP_RESUME | VT_FTP_APPEND)) != 0 ||
        flags == (VT_FTP_RESUME | VT_FTP_APPEND)) {
        s.error = "flags: VT_FTP_RESUME or VT_FTP_APPEND, not both";
        return VT_FTP_E_USAGE;
    }
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    local_file file(s.file_buffer);
    if (const int rc = file.open_read(local, s.error); rc != VT_FTP_OK) {
        return rc;
    }
    const std::uint64_t total = file.size();
    std::uint64_t offset = 0;
    if ((flags & VT_FTP_RESUME) != 0) {
        // No remote file (SIZE refused) means the whole file goes up.
        if (const std::optional<std::uint64_t> there = remote_size(s, remote)) {
            if (*there > total) {
                s.error = std::string("remote file ") + remote + " is larger than " + local;
                return VT_FTP_E_LOCAL;
            }
            offset = *there;
        }
        if (offset == total && offset > 0) {
            return VT_FTP_OK;
        }
        if (const int rc = file.seek(offset, s.error); rc != VT_FTP_OK) {
            return rc;
        }
    }
    std::uint64_t done = offset;
    const auto announced = static_cast<std::int64_t>(total);
    if (fn != nullptr && fn(user, done, announced) != 0) {
        s.error = "STOR: cancelled";
        return VT_FTP_E_CANCELLED;
    }
    std::string local_error;
    const data_source source = [&](char* buffer, std::size_t room, std::size_t& got) -> int {
        if (const int rc = file.read(buffer, room, got, local_error); rc != VT_FTP_OK) {
            return rc;
        }
        done += got;
        if (got > 0 && fn != nullptr && fn(user, done, announced) != 0) {
            return VT_FTP_E_CANCELLED;
        }
        return VT_FTP_OK;
    };
    const char* verb = (flags & VT_FTP_APPEND) != 0 ? "APPE" : "STOR";
    std::string error;
    const int rc = s.engine->send(verb, remote, offset, source, error);
    note_data(verb, done - offset);
    if (rc != VT_FTP_OK) {
        s.error = rc == VT_FTP_E_LOCAL && !local_error.empty() ? local_error : error;
    }
    return rc;
}

int list(vt_ftp& s, const char* dir, vt_ftp_entry_fn fn, void* user) {
    if (const int rc = check_listing_call(s, dir, fn != nullptr); rc != VT_FTP_OK) {
        return rc;
    }
    const bool mlsd = s.features.mlsd;
    listing_reader reader(mlsd, s.options.max_listing);
    bool stopped = false;
    const data_sink sink = [&](const char* data, std::size_t n) -> int {
        if (stopped) {
            return VT_FTP_E_CANCELLED; // the callback is never called again
        }
        return reader.feed(data, n, [&](const vt_ftp_entry& e) {
            if (fn(user, &e) != 0) {
                stopped = true;
                return false;
            }
            return true;
        });
    };
    const char* verb = mlsd ? "MLSD" : "LIST";
    int rc = s.engine->receive(verb, dir, 0, sink, s.error);
    if (rc == VT_FTP_OK && !stopped) {
        rc = reader.finish([&](const vt_ftp_entry& e) { return fn(user, &e) == 0; });
        if (rc != VT_FTP_OK) {
            s.error = std::string(verb) + ": " + stop_reason(rc);
        }
    }
    note_data(verb, reader.bytes());
    if (rc == VT_FTP_E_TOO_BIG) {
        s.error = std::string(verb) + ": the listing is larger than max_listing (" +
                  std::to_string(s.options.max_listing) + " bytes)";
    }
    return rc;
}

int list_raw(vt_ftp& s, const char* dir, vt_ftp_data_fn fn, void* user) {
    if (const int rc = check_listing_call(s, dir, fn != nullptr); rc != VT_FTP_OK) {
        return rc;
    }
    std::uint64_t done = 0;
    const std::uint64_t limit = s.options.max_listing;
    const data_sink sink = [&](const char* data, std::size_t n) -> int {
        done += n;
        if (done > limit) {
            return VT_FTP_E_TOO_BIG;
        }
        return fn(user, data, n) != 0 ? VT_FTP_E_CANCELLED : VT_FTP_OK;
    };
    const int rc = s.engine->receive("LIST", dir, 0, sink, s.error);
    note_data("LIST", done);
    return rc;
}

} // namespace vt::handle_api
