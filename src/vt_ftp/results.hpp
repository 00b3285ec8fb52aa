// Result texts and small text helpers shared by the vt_ftp engines and session.
#pragma once

#include <string>
#include <string_view>

namespace vt::handle_api {

// The static text of a result; "unknown result" for any other number.
const char* result_text(int result) noexcept;
// Why a transfer stopped on our side ("cancelled", "local file error", ...).
std::string stop_reason(int result);
// The first line of a reply text, without its CR LF.
std::string first_line(std::string_view text);

} // namespace vt::handle_api
