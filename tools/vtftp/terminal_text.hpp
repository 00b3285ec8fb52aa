// Text from elsewhere (server replies, names) made fit for one line of a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vt::tool {

// text on one line: line ends become "; ", other control characters (escape sequences
// included, so a hostile server cannot drive the terminal) '?', and leading and
// trailing blanks go.
std::string one_line(std::string_view text);

// text for a terminal, lines kept: control bytes other than the line feed and the tab,
// DEL and the C1 controls in UTF-8 (U+0080 to U+009F) become backslash escapes ("\033",
// "\302\233"), so that a name or listing from a server cannot drive the terminal. A CR
// before a LF goes, as the line end it is. Other bytes, UTF-8 text included, stay.
std::string escaped_for_terminal(std::string_view text);

} // namespace vt::tool
