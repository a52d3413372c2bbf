// Text helpers shared by every parser of tool output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovo {

// Unicode white space as Go's strings.TrimSpace sees it.
std::string_view trimSpace(std::string_view s);
std::string_view trimLeftSpace(std::string_view s);
std::string_view trimRightSpace(std::string_view s);

// Drops every CR, splits at LF, trims each piece, keeps the non-empty ones.
std::vector<std::string> splitLines(std::string_view text);

// Go's %q: a double-quoted literal with Go escapes (\n, \t, \", \\, \xNN for
// invalid bytes and ASCII controls, \uXXXX / \UXXXXXXXX for other
// non-printable runes). Printable non-ASCII text stays as it is.
std::string quoted(std::string_view s);

// Lowercase hexadecimal digits of the bytes.
std::string toHex(std::string_view bytes);

std::string toLowerAscii(std::string_view s);
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace kovo
