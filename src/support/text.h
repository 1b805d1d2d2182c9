#pragma once
// Small text helpers: Unicode white space, ASCII case.

#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace nimb {

// White space in the Unicode sense (ASCII blanks, NEL, NBSP and the Zs,
// Zl and Zp separators).
inline bool isSpaceRune(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

// s without leading and trailing white space.
inline std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    Utf8Char u = decodeUtf8(s, b);
    if (u.len == 0 || !isSpaceRune(u.cp)) break;
    b += u.len;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xc0) == 0x80) k--;
    Utf8Char u = decodeUtf8(s, k);
    if (u.len != e - k || !isSpaceRune(u.cp)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

inline bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// The words of s separated by spaces, tabs and line breaks.
inline std::vector<std::string> splitWords(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !blank(s[i])) i++;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII lower case; other bytes unchanged.
inline std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Equality with ASCII letters compared regardless of case.
inline bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace nimb
