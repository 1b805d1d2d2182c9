#include "support/quote.h"

#include <cstdint>

#include <fmt/format.h>

#include "support/utf8.h"

namespace nimb {
namespace {

// Printable as the terminal shows it: letters, marks, numbers, punctuation,
// symbols and the ASCII blank (the other spaces are escaped).
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c < 0x7f) return true;
  if (c >= 0x80 && c < 0xa0) return false;
  if (c == 0xad) return false;                       // soft hyphen (format)
  if ((c >= 0x600 && c <= 0x605) || c == 0x61c || c == 0x6dd || c == 0x70f ||
      c == 0x8e2 || c == 0x180e)
    return false;                                    // format characters
  if (c >= 0x200b && c <= 0x200f) return false;      // zero-width, marks
  if (c >= 0x2028 && c <= 0x202e) return false;      // separators, embeddings
  if (c >= 0x2060 && c <= 0x206f) return false;      // invisible operators
  if (c == 0xfeff) return false;                     // byte-order mark
  if (c >= 0xfff9 && c <= 0xfffb) return false;      // interlinear annotations
  if (c >= 0xd800 && c <= 0xdfff) return false;      // surrogates
  if (c >= 0xe000 && c <= 0xf8ff) return false;      // private use
  if (c >= 0xf0000) return false;                    // private use planes
  if (c == 0x110bd || c == 0x110cd || (c >= 0x13430 && c <= 0x1343f) ||
      (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a) ||
      c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f))
    return false;                                    // format characters
  if ((c & 0xfffe) == 0xfffe) return false;          // noncharacters
  if (c >= 0xfdd0 && c <= 0xfdef) return false;
  if (c == 0x00a0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
      c == 0x202f || c == 0x205f || c == 0x3000)
    return false;                                    // spaces other than ' '
  // Everything else is taken as printable, whatever the C locale says (in
  // the "C" locale the Latin-1 letters would count as non-printable).
  return true;
}

void escape(std::string& out, char32_t c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (c < 0x80) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
  } else if (c <= 0xffff) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    Utf8Char u = decodeUtf8(s, i);
    if (u.len == 0) {  // invalid byte
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i++;
      continue;
    }
    char32_t c = u.cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printable(c)) {
      out.append(s.substr(i, u.len));
    } else {
      escape(out, c);
    }
    i += u.len;
  }
  out += '"';
  return out;
}

}  // namespace nimb
