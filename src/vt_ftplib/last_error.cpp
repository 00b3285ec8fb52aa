// The per-thread state of the export guard: the last error message and whether a
// transfer is running.
#include "vt_ftplib/export_guard.hpp"

namespace vt::session {
namespace {

thread_local std::string last_error_text;
thread_local bool transfer_in_progress = false;

} // namespace

const std::string& last_error_message() {
    return last_error_text;
}
void set_last_error_message(std::string message) {
    last_error_text = std::move(message);
}
void clear_last_error_message() {
    last_error_text.clear();
}

bool transfer_running() noexcept {
    return transfer_in_progress;
}
transfer_scope::transfer_scope() noexcept {
    transfer_in_progress = true;
}
transfer_scope::~transfer_scope() {
    transfer_in_progress = false;
}

} // namespace vt::session
