// toJSON and fromJSON.

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "expressions/functions.h"
#include "expressions/text.h"
#include "support/utf8.h"

namespace nimb::expressions {
namespace {

// Nesting deeper than this is refused both ways: conversion recurses.
constexpr int kMaxJSONDepth = 1000;

void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Utf8Char u = decodeUtf8(s, i);
    if (u.len == 0) {
      out += "\\ufffd";  // invalid UTF-8 cannot be written as is
      i++;
      continue;
    }
    char32_t c = u.cp;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x2028: out += "\\u2028"; break;  // line separators break scripts
      case 0x2029: out += "\\u2029"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.append(s.substr(i, u.len));
        }
    }
    i += u.len;
  }
  out += '"';
}

// Plain decimals between 1e-6 and 1e21, exponent form outside.
Status writeNumber(std::string& out, const Value& v) {
  // Integers are written exactly, with every digit.
  if (v.isInteger()) {
    out += std::to_string(v.asInteger());
    return Status();
  }
  double f = v.asNumber();
  // JSON has no spelling for NaN or infinity, so these are refused.
  if (std::isnan(f) || std::isinf(f))
    return errorf("json: unsupported value: {}", Stringify(v));
  double a = std::fabs(f);
  // Zero, including -0, and magnitudes in [1e-6, 1e21) use formatFloat. Anything else goes through
  // to_chars scientific: 1e21 gives "1e+21", and 1e-7 gives "1e-07", which the trim below turns
  // into "1e-7".
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    out += formatFloat(f);  // shortest digits, laid out without exponent
    return Status();
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string text(buf, r.ptr);
  // e-07 -> e-7
  size_t n = text.size();
  // Only a single leading zero in a two-digit negative exponent is removed. Positive exponents
  // such as "e+21" are left unchanged.
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0')
    text.erase(n - 2, 1);
  out += text;
  return Status();
}

// Pretty-prints with two spaces per level. The output size is checked before each value is
// written, so a deep or repeated structure stops early instead of filling memory.
Status writeValue(std::string& out, const Value& v, int depth, size_t limit) {
  if (depth > kMaxJSONDepth) return errorf("json: nesting too deep");
  // Host data may share parts, so the text can outgrow the value by far.
  if (out.size() > limit) return errorf("expression result too large");
  // pad indents the children of this value and closePad indents its closing bracket. At depth 0,
  // pad is "  " and closePad is "".
  std::string pad(2 * static_cast<size_t>(depth + 1), ' ');
  std::string_view closePad(pad.data(), pad.size() - 2);
  switch (v.kind()) {
    case Kind::Null: out += "null"; return Status();
    case Kind::Bool: out += v.asBool() ? "true" : "false"; return Status();
    case Kind::Number: return writeNumber(out, v);
    case Kind::String: writeString(out, v.asString()); return Status();
    case Kind::Array: {
      const Array& a = v.asArray();
      if (a.empty()) { out += "[]"; return Status(); }
      out += "[\n";
      for (size_t i = 0; i < a.size(); i++) {
        out += pad;
        NIMB_TRY(writeValue(out, a[i], depth + 1, limit));
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out += closePad;
      out += ']';
      return Status();
    }
    case Kind::Object: {
      const Object& o = v.asObject();
      if (o.empty()) { out += "{}"; return Status(); }
      out += "{\n";
      size_t i = 0;
      for (const auto& [k, item] : o) {
        out += pad;
        writeString(out, k);
        out += ": ";
        NIMB_TRY(writeValue(out, item, depth + 1, limit));
        out += ++i < o.size() ? ",\n" : "\n";
      }
      out += closePad;
      out += '}';
      return Status();
    }
  }
  return Status();
}

// Every JSON number, integer or not, becomes a double, so large integers may lose precision. Null
// and any other kind become null.
Value fromNlohmann(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return j.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return j.get<double>();
    case nlohmann::json::value_t::string: return j.get<std::string>();
    case nlohmann::json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& item : j) a.push_back(fromNlohmann(item));
      return a;
    }
    case nlohmann::json::value_t::object: {
      Object o;
      for (const auto& [k, item] : j.items()) o.emplace(k, fromNlohmann(item));
      return o;
    }
    default: return Value();
  }
}

// The places, counted in document order among all numbers, of the numbers
// written as "-0": the decoder reads them as the integer 0 and loses the
// sign.
std::vector<size_t> negativeZeroes(std::string_view text) {
  // String contents are skipped, and backslash escapes are honoured so an escaped quote does not
  // end the string. Each run of number characters outside strings counts as one number, in the
  // same document order in which the decoder's callback reports numbers. Only the exact spelling
  // "-0" is recorded.
  std::vector<size_t> out;
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      for (i++; i < text.size() && text[i] != '"'; i++)
        if (text[i] == '\\') i++;
      i++;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = text.find_first_not_of("0123456789+-.eE", i);
      if (end == std::string_view::npos) end = text.size();
      if (text.substr(i, end - i) == "-0") out.push_back(count);
      count++;
      i = end;
    } else {
      i++;
    }
  }
  return out;
}

// The decoder's message without its "[json.exception...] " tag.
std::string decoderMessage(const char* what) {
  // For example, "[json.exception.parse_error.101] parse error ..." becomes "parse error ...".
  std::string_view m = what;
  if (m.starts_with('[')) {
    size_t end = m.find("] ");
    if (end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

}  // namespace

// The final check catches the text written by the last value, which writeValue's per-value check
// never sees.
Expected<std::string> toJSON(const Value& v, size_t limit) {
  std::string out;
  NIMB_TRY(writeValue(out, v, 0, limit));
  if (out.size() > limit) return errorf("expression result too large");
  return out;
}

Expected<Value> fromJSON(std::string_view text) {
  // The decoder takes a NUL byte for the end of its input and would ignore
  // what follows; no JSON text holds one.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return errorf("parse error at byte {}: invalid NUL byte", nul + 1);
  std::vector<size_t> negZero = negativeZeroes(text);
  size_t numbers = 0, nextNegZero = 0;
  bool tooDeep = false;
  // The decoder calls this for every parse event with the current depth. Once the depth passes the
  // limit the callback returns false, which makes the decoder discard values. The tooDeep flag,
  // checked after parsing, decides the error.
  auto guard = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth > kMaxJSONDepth) tooDeep = true;
    // Numbers are counted in document order. The one whose place matches the next recorded "-0" is
    // replaced by -0.0, so "[1, -0]" marks place 1 and its 0 becomes -0.0.
    if (event == nlohmann::json::parse_event_t::value && parsed.is_number()) {
      if (nextNegZero < negZero.size() && negZero[nextNegZero] == numbers) {
        parsed = -0.0;
        nextNegZero++;
      }
      numbers++;
    }
    return !tooDeep;
  };
  try {
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), guard);
    if (tooDeep) return errorf("nesting deeper than {} levels", kMaxJSONDepth);
    // A top-level float that is not finite is refused.
    if (j.is_number_float() && !std::isfinite(j.get<double>()))
      return errorf("number out of range");
    return fromNlohmann(j);
  } catch (const nlohmann::json::exception& e) {
    return errorf("{}", decoderMessage(e.what()));
  }
}

}  // namespace nimb::expressions
