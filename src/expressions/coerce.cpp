/*
 * Implements the loose comparison rules of the expression language. parseNumberValue reads a
 * string as a number: it trims the text, then accepts decimal text, 0x or 0o integers that fit in
 * 32 bits, and the words Infinity and -Infinity, and gives NaN for anything else. coerceForCompare
 * turns null and booleans into 0 or 1, and when a number meets a string it parses the string.
 * equalValues and compareValues run it on their own copies and then compare values of one kind,
 * with strings case-folded.
 */
#include "expressions/coerce.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "expressions/text.h"
#include "support/text.h"

namespace nimb::expressions {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$
bool decimalShape(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isAsciiDigit(s[i])) i++, intDigits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && isAsciiDigit(s[i])) i++, fracDigits++;
  }
  // Text with no digits, such as "." or "+", is rejected, while "1." and ".5" pass.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t expDigits = 0;
    while (i < s.size() && isAsciiDigit(s[i])) i++, expDigits++;
    // An exponent marker needs digits, so "1e" and "1e+" fail.
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// An unsigned integer of the base that fits in 32 bits, else NaN.
double readUint32(std::string_view digits, int base) {
  uint32_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // A partial read fails too: "0x1g" stops at g, and "0xFFFFFFFFF" overflows uint32_t, so both
  // give NaN. from_chars takes no sign for unsigned types, so "0x-1" is NaN as well.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return kNaN;
  return v;
}

// Null reads as false here, so null becomes 0 just like false.
Value boolNullToNumber(const Value& v) { return v.asBool() ? 1.0 : 0.0; }

bool isNullOrBool(const Value& v) { return v.isNull() || v.isBool(); }

// Three-way order of two values of one kind, or nullopt when they have none.
std::optional<int> order(const Value& a, const Value& b) {
  switch (a.kind()) {
    // Both sides are of a's kind after coercion, so false against true gives -1.
    case Kind::Bool: return int(a.asBool()) - int(b.asBool());
    case Kind::Number: {
      double x = a.asNumber(), y = b.asNumber();
      // NaN has no order with anything, so every relational operator on it is false.
      if (std::isnan(x) || std::isnan(y)) return std::nullopt;
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case Kind::String: {
      // Both sides are case-folded before the byte compare, so 'abc' orders before 'ABD'.
      int c = foldCase(a.asString()).compare(foldCase(b.asString()));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  if (!decimalShape(text)) return std::nullopt;
  return readFloat(text);
}

double parseNumberValue(std::string_view text) {
  text = trimSpace(text);
  // Blank or all-space text counts as 0, so '' == 0 holds.
  if (text.empty()) return 0;
  if (std::optional<double> d = parseDecimal(text)) return *d;
  // The prefix needs at least one digit after it; "0x" alone is too short and ends as NaN.
  if (text.size() > 2 && text[0] == '0') {
    if (text[1] == 'x' || text[1] == 'X') return readUint32(text.substr(2), 16);
    if (text[1] == 'o' || text[1] == 'O') return readUint32(text.substr(2), 8);
  }
  // Only these exact spellings count, so "+Infinity" and "infinity" give NaN.
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  return kNaN;
}

void coerceForCompare(Value& a, Value& b) {
  // One pass may only promote a null or bool, so it loops. For true vs '1', true becomes 1, and
  // the next pass parses '1' to 1 and the kinds meet.
  for (;;) {
    if (a.kind() == b.kind()) return;
    if (a.isNumber() && b.isString()) {
      b = parseNumberValue(b.asString());
      return;
    }
    if (a.isString() && b.isNumber()) {
      a = parseNumberValue(a.asString());
      return;
    }
    if (isNullOrBool(a)) {
      a = boolNullToNumber(a);
    } else if (isNullOrBool(b)) {
      b = boolNullToNumber(b);
    } else {
      // Arrays and objects meet nothing else: null against an array ends as 0 vs array, and the
      // caller sees mismatched kinds.
      return;
    }
  }
}

bool equalValues(Value a, Value b) {
  coerceForCompare(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.asBool() == b.asBool();
    case Kind::Number:
      // Integers arrive through asNumber, so 3 equals 3.0; NaN never equals anything, not even
      // itself.
      return a.asNumber() == b.asNumber();
    case Kind::String: return equalFold(a.asString(), b.asString());
    default: return false;
  }
}

bool compareValues(std::string_view op, Value a, Value b) {
  coerceForCompare(a, b);
  if (a.kind() != b.kind()) return false;
  std::optional<int> c = order(a, b);
  if (!c) return false;
  if (op == "<") return *c < 0;
  if (op == ">") return *c > 0;
  if (op == "<=") return *c <= 0;
  // Any op other than <, > or <= is treated as >=.
  return *c >= 0;
}

}  // namespace nimb::expressions
