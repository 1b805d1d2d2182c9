#pragma once
// Lexical path handling with "/" as separator: no file-system access, so a
// ".." element is resolved against the text, not against links.

#include <string>
#include <string_view>

namespace nimb {

// The shortest equivalent path: repeated "/" and "." elements removed, each
// "name/.." removed, ".." at the root dropped, no trailing "/"; "" is ".".
std::string cleanPath(std::string_view p);
// cleanPath(a + "/" + b); an empty part is left out.
std::string joinPath(std::string_view a, std::string_view b);
// True when the cleaned relative path stays below its base: not "..", not
// starting with "../" and not absolute.
bool staysInside(std::string_view rel);

}  // namespace nimb
