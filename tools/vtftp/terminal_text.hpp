// Text from elsewhere (server replies, names) made fit for one line of a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vt::tool {

// text on one line: line ends become "; ", other control characters (escape sequences
// included, so a hostile server cannot drive the terminal) '?', and leading and
// trailing blanks go.
std::string one_line(std::string_view text);

} // namespace vt::tool
