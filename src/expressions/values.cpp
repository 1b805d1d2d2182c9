// Truthiness and the text form of values.

#include <cmath>

#include "expressions/expressions.h"
#include "expressions/text.h"

namespace nimb::expressions {

// A double NaN is truthy, because NaN != 0 holds. The string "NaN" reads as NaN, not zero, so it
// is truthy too.
bool Truthy(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return v.asBool();
    case Kind::Number:
      return v.isInteger() ? v.asInteger() != 0 : v.asNumber() != 0;
    case Kind::String: {
      const std::string& s = v.asString();
      if (s.empty()) return false;
      std::optional<double> f = readFloat(s);
      return !(f && *f == 0);
    }
    default: return true;
  }
}

// Negative zero prints as "-0" through formatFloat, while the integer 0 prints as "0".
std::string Stringify(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "";
    case Kind::Bool: return v.asBool() ? "true" : "false";
    case Kind::Number:
      return v.isInteger() ? std::to_string(v.asInteger()) : formatFloat(v.asNumber());
    case Kind::String: return v.asString();
    case Kind::Array: return "Array";
    case Kind::Object: return "Object";
  }
  return "";
}

}  // namespace nimb::expressions
