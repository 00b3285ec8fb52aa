// What a host sees of the library in the end-to-end tests of both backends: a recorder
// for the progress callback and the last-response text as a string.
#pragma once

#include "vt_ftplib.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vt::test {

struct progress_report {
    std::int32_t user;
    std::int64_t total;
    std::int64_t done;
    bool operator==(const progress_report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const progress_report& r) {
    return out << "{user " << r.user << ", total " << r.total << ", done " << r.done << "}";
}

// What the host's callback saw; it sets the abort flag on report number abort_at
// (counting from 1; 0 never). Only the last report is kept when keep_all is false.
struct progress_log {
    std::vector<progress_report> reports;
    std::size_t calls = 0;
    std::size_t abort_at = 0;
    bool keep_all = true;
    bool flag_was_clear = true;
};

inline progress_log progress;

inline void VT_CALLBACK_CONV record_progress(std::int32_t user, std::uint8_t* abort,
                                             std::int64_t total, std::int64_t done) {
    ++progress.calls;
    if (*abort != 0)
        progress.flag_was_clear = false;
    if (progress.keep_all || progress.reports.empty())
        progress.reports.push_back({user, total, done});
    else
        progress.reports.back() = {user, total, done};
    if (progress.calls == progress.abort_at)
        *abort = 1;
}

inline std::string last_response() {
    const char* text = GetLastFTPResponse();
    return text ? text : "(null)";
}

} // namespace vt::test
