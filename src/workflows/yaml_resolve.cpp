/*
 * Implements core-schema checks on plain scalar text. Shape recognizers decide whether a text
 * looks like a null, boolean, integer or float, and the parse functions turn texts of those shapes
 * into values. resolvePlain tries the shapes in a fixed order. The decoders reuse parseBool,
 * parseInt and parseFloat, so tagging and decoding agree on which texts are numbers.
 */
#include "workflows/yaml_resolve.h"
#include "support/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace nimb::workflows::yaml {

namespace {

bool allOf(std::string_view s, bool (*pred)(char)) {
  // Empty input is refused, so a bare "0x", "0o", "+" or "-" is not an integer.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }
std::string_view dropSign(std::string_view s) {
  return !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
}

bool isIntText(std::string_view s) {
  // The 0x and 0o forms take no sign and only a lowercase prefix, so -0x1 and 0X1F are text. Hex
  // digits may be either case.
  if (s.starts_with("0x")) return allOf(s.substr(2), isAsciiHexDigit);
  if (s.starts_with("0o")) return allOf(s.substr(2), isOctal);
  return allOf(dropSign(s), isAsciiDigit);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool isDecimalFloatText(std::string_view s) {
  s = dropSign(s);
  size_t i = 0, intDigits = 0, fracDigits = 0;
  while (i < s.size() && isAsciiDigit(s[i])) i++, intDigits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && isAsciiDigit(s[i])) i++, fracDigits++;
    // A lone dot is refused, while 2. and .5 are accepted.
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    // An exponent needs at least one digit, so 1e and 1e+ are refused.
    if (i == s.size()) return false;
    while (i < s.size() && isAsciiDigit(s[i])) i++;
  }
  return i == s.size();
}

bool isInfText(std::string_view s) {
  s = dropSign(s);
  return s == ".inf" || s == ".Inf" || s == ".INF";
}

// Unlike infinity, NaN takes no sign.
bool isNanText(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

}  // namespace

bool isNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

std::optional<int64_t> parseInt(std::string_view s) {
  if (!isIntText(s)) return std::nullopt;
  int base = 10;
  bool neg = false;
  std::string_view digits = s;
  if (s.starts_with("0x")) {
    base = 16, digits = s.substr(2);
  } else if (s.starts_with("0o")) {
    base = 8, digits = s.substr(2);
  } else {
    neg = s[0] == '-';
    digits = dropSign(s);
  }
  uint64_t u = 0;
  // from_chars into a uint64 fails on anything beyond 64 bits. The magnitude is then checked
  // against the int64 range.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    // A negative magnitude may be one larger than the maximum. -9223372036854775808 maps straight
    // to the minimum instead of negating a value that does not fit.
    if (u > kMax + 1) return std::nullopt;
    return u == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u);
  }
  if (u > kMax) return std::nullopt;
  return static_cast<int64_t>(u);
}

std::optional<double> parseFloat(std::string_view s) {
  if (isInfText(s)) {
    double inf = std::numeric_limits<double>::infinity();
    return s[0] == '-' ? -inf : inf;
  }
  if (isNanText(s)) return std::numeric_limits<double>::quiet_NaN();
  // Integer texts go through parseInt first, so values that fit 64 bits convert from the exact
  // integer.
  if (auto i = parseInt(s)) return static_cast<double>(*i);
  if (!isDecimalFloatText(s) && !isIntText(s)) return std::nullopt;
  // std::from_chars does not accept a leading plus sign, so it is stripped here.
  std::string text(s[0] == '+' ? s.substr(1) : s);
  // Hex and octal texts that did not fit parseInt are refused rather than read as decimal.
  if (isIntText(text) && (text.starts_with("0x") || text.starts_with("0o"))) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves the value unchanged on a range error, so strtod recomputes it. For example,
  // 1e400 gives infinity and 1e-400 gives zero.
  if (ec == std::errc::result_out_of_range) {
    // Out of range: overflow to infinity, underflow to zero.
    errno = 0;
    d = std::strtod(text.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return d;
}

std::string resolvePlain(std::string_view s) {
  // Order matters. The empty text is null, and 42 would also pass the float check, so integers are
  // tested before floats. Texts such as 1_000, 0b101 and on stay text.
  if (isNullText(s)) return "!!null";
  if (parseBool(s)) return "!!bool";
  if (isIntText(s)) return "!!int";
  if (isDecimalFloatText(s) || isInfText(s) || isNanText(s)) return "!!float";
  return "!!str";
}

}  // namespace nimb::workflows::yaml
