#include "expressions/text.h"

#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/utf8.h"
#include "support/text.h"

namespace nimb::expressions {
namespace {

// The C.UTF-8 character classes, loaded once; the process locale is left
// alone. Without it only ASCII letters change case.
locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return loc;
}

char32_t lowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t loc = utf8Locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

char32_t upperRune(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t loc = utf8Locale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

// Simple case folding: the lower case of the upper case, so the long s
// and final sigma meet their plain forms. Dotless i and dotted capital I
// have no simple folding; their mappings belong to Turkish rules only.
char32_t foldRune(char32_t c) {
  if (c == 0x130 || c == 0x131) return c;
  return lowerRune(upperRune(c));
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lowerRune(static_cast<unsigned char>(a[i])) !=
        lowerRune(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Digits (of the given kind) with at most one point, at least one digit;
// returns the end of the mantissa or npos.
size_t mantissaEnd(std::string_view s, size_t i, bool hex) {
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); i++) {
    if (hex ? isAsciiHexDigit(s[i]) : isAsciiDigit(s[i])) {
      digits++;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return digits ? i : std::string_view::npos;
}

bool exponentFills(std::string_view s, size_t i) {
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  if (i >= s.size()) return false;
  for (; i < s.size(); i++) {
    if (!isAsciiDigit(s[i])) return false;
  }
  return true;
}

bool wellFormed(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return true;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  size_t end = mantissaEnd(s, hex ? 2 : 0, hex);
  if (end == std::string_view::npos) return false;
  if (end == s.size()) return !hex;  // a hexadecimal float needs its exponent
  char e = s[end];
  if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
  return exponentFills(s, end + 1);
}

}  // namespace

namespace {

std::string mapRunes(std::string_view s, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Utf8Char u = decodeUtf8(s, i);
    if (u.len == 0) {
      out += s[i++];
      continue;
    }
    appendUtf8(out, map(u.cp));
    i += u.len;
  }
  return out;
}

}  // namespace

std::string unicodeLower(std::string_view s) { return mapRunes(s, lowerRune); }

std::string foldCase(std::string_view s) { return mapRunes(s, foldRune); }

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Utf8Char x = decodeUtf8(a, i), y = decodeUtf8(b, j);
    if (x.len == 0 || y.len == 0) {
      // Invalid bytes only match themselves.
      if (x.len != y.len || a[i] != b[j]) return false;
      i++, j++;
      continue;
    }
    if (x.cp != y.cp && foldRune(x.cp) != foldRune(y.cp)) return false;
    i += x.len;
    j += y.len;
  }
  return i == a.size() && j == b.size();
}

std::optional<double> readFloat(std::string_view s) {
  if (!wellFormed(s)) return std::nullopt;
  std::string text(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Underflow reads as zero; only overflow is an error.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

std::string formatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // The shortest digits come from the exponent form; they are then laid out
  // in fixed notation, padded with zeros (1e23 prints as 1 and 23 zeros, not
  // as the float's exact binary value).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace nimb::expressions
