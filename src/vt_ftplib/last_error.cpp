#include "vt_ftplib/export_guard.hpp"

namespace vt::session {
namespace {

thread_local std::string last_error_text;

} // namespace

const std::string& last_error_message() { return last_error_text; }
void set_last_error_message(std::string message) { last_error_text = std::move(message); }
void clear_last_error_message() { last_error_text.clear(); }

} // namespace vt::session
