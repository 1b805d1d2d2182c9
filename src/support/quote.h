#pragma once
#include <string>
#include <string_view>

namespace nimb {

// The %q form: the text double-quoted with backslash escapes (\" \\ \a \b
// \f \n \r \t \v; other non-printable characters as \x.. below 0x80, else
// \u.... or \U........; invalid UTF-8 bytes as \x..; printable Unicode kept).
std::string quote(std::string_view s);

}  // namespace nimb
