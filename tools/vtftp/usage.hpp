// The text of vtftp --help.
#pragma once

namespace vt::tool {

extern const char* const usage_text;

} // namespace vt::tool
