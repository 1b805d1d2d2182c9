#pragma once
// Test helpers: a compact text form of values and results, so a table row
// can hold the exact expected outcome.

#include <string>

#include "expressions/expressions.h"

namespace nimb::expressions {

// 'text', numbers as Stringify prints them, [a, b], {k: v}, null, true.
inline std::string show(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::String: return "'" + v.asString() + "'";
    case Kind::Array: {
      std::string out = "[";
      for (const Value& item : v.asArray()) out += (out.size() > 1 ? ", " : "") + show(item);
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "{";
      for (const auto& [k, item] : v.asObject())
        out += (out.size() > 1 ? ", " : "") + k + ": " + show(item);
      return out + "}";
    }
    default: return Stringify(v);
  }
}

// show of the value, or "error: " + the message.
inline std::string show(const Expected<Value>& r) {
  return r.ok() ? show(*r) : "error: " + r.error().text;
}

}  // namespace nimb::expressions
