/*
 * Turns glob patterns into RE2 expressions. compilePattern splits the pattern at slashes outside
 * braces and has translateElement and translateClass write each element, with every literal
 * character as a \x{...} escape. It also records how deep a match can lie. A byte that is not
 * UTF-8 becomes one private-use code point, the same way in patterns and in names, so such bytes
 * match byte for byte.
 */
#include "support/glob_pattern.h"

#include <fmt/format.h>

#include <vector>

#include "support/utf8.h"

namespace nimb::globimpl {
namespace {

// The private-use character a byte that is not UTF-8 stands for while
// matching, in names and patterns alike.
constexpr char32_t kByteBase = 0x10ff00;

// Always writes four bytes, which fits every value it is given: kByteBase plus a byte lies between
// U+10FF00 and U+10FFFF.
void appendUtf8(std::string& out, char32_t c) {
  out += static_cast<char>(0xf0 | (c >> 18));
  out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  out += static_cast<char>(0x80 | (c & 0x3f));
}

// One code point as a regular-expression literal.
void appendRune(std::string& out, std::string_view s, size_t& i) {
  Utf8Char u = decodeUtf8(s, i);
  // A byte that does not start valid UTF-8 is written as kByteBase plus the byte, so 0xe9 becomes
  // \x{10ffe9}, the same code point matchable makes of it.
  if (u.len == 0) {
    out += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(
                                             kByteBase + static_cast<unsigned char>(s[i])));
    i++;
    return;
  }
  out += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(u.cp));
  i += u.len;
}

// Translates a class starting at s[i] == '['; i ends after its ']'.
Status translateClass(std::string& out, std::string_view s, size_t& i) {
  i++;
  out += '[';
  // A negated class also excludes '/', so "[!x]" never crosses an element boundary.
  if (i < s.size() && (s[i] == '!' || s[i] == '^')) {
    out += "^/";
    i++;
  }
  // first lets a ']' right after '[' or '[!' be a member, so "[]]" matches "]".
  bool first = true;
  while (i < s.size() && (s[i] != ']' || first)) {
    first = false;
    if (s[i] == '\\') {
      if (++i >= s.size()) return syntaxError();
    }
    size_t lo = i;
    appendRune(out, s, i);
    // A '-' starts a range only when something other than ']' follows it; in "[a-]" the '-' is
    // written as a literal member on the next pass.
    if (i + 1 < s.size() && s[i] == '-' && s[i + 1] != ']') {
      i++;
      if (s[i] == '\\' && ++i >= s.size()) return syntaxError();
      size_t hi = i;
      Utf8Char a = decodeUtf8(s, lo), b = decodeUtf8(s, hi);
      // Reversed ranges such as "[z-a]" fail here; the check is made only when both ends are valid
      // UTF-8.
      if (a.len && b.len && a.cp > b.cp) return syntaxError();
      out += '-';
      appendRune(out, s, i);
    }
  }
  if (i >= s.size()) return syntaxError();
  i++;
  out += ']';
  return Status();
}

// Translates one element (or a run of them joined inside braces).
Status translateElement(std::string& out, std::string_view s) {
  int braces = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // A run of stars collapses to one, so inside an element "a**b" means the same as "a*b".
    if (c == '*') {
      while (i < s.size() && s[i] == '*') i++;
      out += "[^/]*";
    } else if (c == '?') {
      out += "[^/]";
      i++;
    } else if (c == '[') {
      NIMB_TRY(translateClass(out, s, i));
    } else if (c == '{') {
      braces++;
      out += "(?:";
      i++;
    } else if (c == ',' && braces > 0) {
      out += '|';
      i++;
    } else if (c == '}' && braces > 0) {
      braces--;
      out += ')';
      i++;
    } else if (c == '/') {
      out += '/';
      i++;
    } else {
      // A backslash makes the next character literal; one at the very end, as in "a\\", is a
      // syntax error.
      if (c == '\\' && ++i >= s.size()) return syntaxError();
      appendRune(out, s, i);
    }
  }
  return braces == 0 ? Status() : Status(syntaxError());
}

// Elements split at slashes outside braces.
std::vector<std::string_view> elements(std::string_view p) {
  std::vector<std::string_view> out;
  int braces = 0;
  size_t start = 0;
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '\\') {
      i++;
    } else if (p[i] == '{') {
      braces++;
    } else if (p[i] == '}' && braces > 0) {
      braces--;
    } else if (p[i] == '/' && braces == 0) {
      out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(p.substr(start));
  return out;
}

}  // namespace

Error syntaxError() { return errorf("syntax error in pattern"); }

std::string matchable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    Utf8Char u = decodeUtf8(name, i);
    // E.g. "\xff" becomes U+10FFFF, one code point, so "?" matches it, while "\xff\xfe" is two.
    if (u.len == 0) {
      appendUtf8(out, kByteBase + static_cast<unsigned char>(name[i]));
      i++;
    } else {
      out.append(name.substr(i, u.len));
      i += u.len;
    }
  }
  return out;
}

bool hasMeta(std::string_view element) {
  return element.find_first_of("*?[{\\") != std::string_view::npos;
}

Expected<compiledPattern> compilePattern(std::string_view pattern) {
  std::vector<std::string_view> elems = elements(pattern);
  std::string re;
  bool needSep = false;
  bool unbounded = false;
  for (size_t i = 0; i < elems.size(); i++) {
    std::string_view e = elems[i];
    if (e == "**") {
      unbounded = true;
      if (i + 1 == elems.size()) {
        re += needSep ? "(?:/.+)?" : ".+";
      } else {
        re += needSep ? "/(?:[^/]+/)*" : "(?:[^/]+/)*";
        needSep = false;
      }
      continue;
    }
    if (e.find('/') != std::string_view::npos) unbounded = true;
    if (needSep) re += '/';
    NIMB_TRY(translateElement(re, e));
    needSep = true;
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_dot_nl(true);
  auto compiled = std::make_unique<RE2>(re, opts);
  if (!compiled->ok()) return syntaxError();
  compiledPattern out;
  out.re = std::move(compiled);
  // Otherwise a match lies exactly as many levels down as there are elements, e.g. 1 for "*",
  // which lets the walk stop descending.
  out.maxDepth = unbounded ? 0 : elems.size();
  return out;
}

}  // namespace nimb::globimpl
