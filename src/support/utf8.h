#pragma once
#include <cstddef>
#include <string_view>

namespace nimb {

struct Utf8Char {
  char32_t cp = 0;
  size_t len = 0;  // 0: the byte at the position is not valid UTF-8
};

// Decodes the character at s[i] (i < s.size()). Overlong forms, surrogates
// and values above U+10FFFF are invalid.
inline Utf8Char decodeUtf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((c0 & 0xe0) == 0xc0) { len = 2; cp = c0 & 0x1f; min = 0x80; }
  else if ((c0 & 0xf0) == 0xe0) { len = 3; cp = c0 & 0x0f; min = 0x800; }
  else if ((c0 & 0xf8) == 0xf0) { len = 4; cp = c0 & 0x07; min = 0x10000; }
  else return {};
  if (i + len > s.size()) return {};
  for (size_t k = 1; k < len; k++) {
    if ((b(k) & 0xc0) != 0x80) return {};
    cp = (cp << 6) | (b(k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {};
  return {cp, len};
}

// Number of code points; an invalid byte counts as one.
inline size_t utf8Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    Utf8Char u = decodeUtf8(s, i);
    i += u.len ? u.len : 1;
  }
  return n;
}

}  // namespace nimb
