/*
 * Splits an expression body into tokens, one per next() call, after skipping ASCII spaces, tabs
 * and line breaks. A token is tried as a string, a number, an identifier, a two-character
 * operator, a one-character operator and finally punctuation, in that order. Number literals are
 * recognised by isNumberStart and measured by scanNumber. An unterminated string or an unknown
 * byte returns an error instead of a token.
 */
#include "expressions/lexer.h"

#include "support/quote.h"
#include "support/text.h"

namespace nimb::expressions {
namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// '-' may follow the first character, so "a-b" lexes as one identifier.
bool isIdentPart(char c) { return isIdentStart(c) || isAsciiDigit(c) || c == '-'; }

bool at(std::string_view s, size_t i, std::string_view what) {
  return i <= s.size() && s.substr(i).starts_with(what);
}
bool digitAt(std::string_view s, size_t i) { return i < s.size() && isAsciiDigit(s[i]); }

// The byte as the character of the same code, so 0xE9 shows as "é".
std::string byteAsChar(unsigned char b) {
  std::string out;
  if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(0xc0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3f));
  }
  return out;
}

// A doubled quote and a backslash before the quote or a backslash each yield one literal
// character. Any other backslash is kept as is.
Expected<token> scanString(std::string_view s, size_t& pos) {
  char q = s[pos++];
  std::string text;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == q) {
      if (pos + 1 < s.size() && s[pos + 1] == q) {
        text += q;
        pos += 2;
        continue;
      }
      pos++;
      return token{tokKind::tokString, std::move(text)};
    }
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == q)) {
      text += s[pos + 1];
      pos += 2;
      continue;
    }
    text += c;
    pos++;
  }
  return errorf("unterminated string literal");
}

}  // namespace

// A sign starts a number only before a digit, ".digit" or "Infinity", so "-x" is not a number and
// falls through to the operator checks.
bool isNumberStart(std::string_view s, size_t pos) {
  char c = s[pos];
  if (isAsciiDigit(c)) return true;
  if (c == '.') return digitAt(s, pos + 1);
  if (c != '+' && c != '-') return false;
  return digitAt(s, pos + 1) || (at(s, pos + 1, ".") && digitAt(s, pos + 2)) ||
         at(s, pos + 1, "Infinity");
}

size_t scanNumber(std::string_view s, size_t pos) {
  if (s[pos] == '+' || s[pos] == '-') pos++;
  if (at(s, pos, "Infinity")) return pos + 8;
  // lower - 32 is the ASCII uppercase letter, so "0X" and "0O" are accepted too. A digit must
  // follow the prefix; "0x" alone scans as just "0".
  auto prefixed = [&](char lower, auto digit) {
    return pos + 2 < s.size() && s[pos] == '0' &&
           (s[pos + 1] == lower || s[pos + 1] == lower - 32) && digit(s[pos + 2]);
  };
  if (prefixed('x', isAsciiHexDigit)) {
    pos += 2;
    while (pos < s.size() && isAsciiHexDigit(s[pos])) pos++;
    return pos;
  }
  if (prefixed('o', isOctal)) {
    pos += 2;
    while (pos < s.size() && isOctal(s[pos])) pos++;
    return pos;
  }
  while (digitAt(s, pos)) pos++;
  if (at(s, pos, ".")) {
    pos++;
    while (digitAt(s, pos)) pos++;
  }
  // The exponent is taken only when digits follow it, so "1e" ends after "1" and the "e" becomes
  // the next token.
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    size_t e = pos + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) e++;
    if (digitAt(s, e)) {
      while (digitAt(s, e)) e++;
      pos = e;
    }
  }
  return pos;
}

Expected<token> lexer::next() {
  while (pos < s.size() &&
         (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
    pos++;
  if (pos >= s.size()) return token{};
  char c = s[pos];
  if (c == '\'' || c == '"') return scanString(s, pos);
  if (isNumberStart(s, pos)) {
    size_t end = scanNumber(s, pos);
    token t{tokKind::tokNumber, std::string(s.substr(pos, end - pos))};
    pos = end;
    return t;
  }
  if (isIdentStart(c)) {
    size_t end = pos + 1;
    while (end < s.size() && isIdentPart(s[end])) end++;
    token t{tokKind::tokIdent, std::string(s.substr(pos, end - pos))};
    pos = end;
    return t;
  }
  // Two-character operators are tried first so that "<=" is not split into "<" and "=".
  for (std::string_view op : {"==", "!=", "<=", ">=", "&&", "||"}) {
    if (at(s, pos, op)) {
      pos += 2;
      return token{tokKind::tokOp, std::string(op)};
    }
  }
  std::string_view one = s.substr(pos, 1);
  if (one == "!" || one == "<" || one == ">") {
    pos++;
    return token{tokKind::tokOp, std::string(one)};
  }
  if (std::string_view("()[],.*").find(c) != std::string_view::npos) {
    pos++;
    return token{tokKind::tokPunct, std::string(one)};
  }
  return errorf("unexpected character {} in expression",
                quote(byteAsChar(static_cast<unsigned char>(c))));
}

}  // namespace nimb::expressions
