// The value type: its accessors, truthiness and text form.

#include <cmath>
#include <limits>

#include "expressions/expressions.h"
#include "expressions/text.h"

namespace nimb::expressions {

namespace {
// Shared empty values that the accessors return by reference when the variant holds another
// alternative, so a caller always gets a valid reference without an allocation.
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;
}  // namespace

// Maps the variant's index to a Kind. Indexes 2 and 3 are both Number, since asNumber reads either
// a double or an int64_t. Index 0 and any unlisted index fall to Null.
Kind Value::kind() const {
  switch (v_.index()) {
    case 1: return Kind::Bool;
    case 2:
    case 3: return Kind::Number;
    case 4: return Kind::String;
    case 5: return Kind::Array;
    case 6: return Kind::Object;
    default: return Kind::Null;
  }
}

bool Value::asBool() const {
  const bool* b = std::get_if<bool>(&v_);
  return b && *b;
}

// An int64_t is widened to double, and a value of any other kind gives NaN rather than 0.
double Value::asNumber() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  return std::numeric_limits<double>::quiet_NaN();
}

// Only the int64_t alternative is read, so a double such as 2.5 yields 0, not 2.
int64_t Value::asInteger() const {
  const int64_t* i = std::get_if<int64_t>(&v_);
  return i ? *i : 0;
}

const std::string& Value::asString() const {
  const auto* s = std::get_if<std::shared_ptr<const std::string>>(&v_);
  return s ? **s : kEmptyString;
}

const Array& Value::asArray() const {
  const auto* a = std::get_if<std::shared_ptr<const Array>>(&v_);
  return a ? **a : kEmptyArray;
}

const Object& Value::asObject() const {
  const auto* o = std::get_if<std::shared_ptr<const Object>>(&v_);
  return o ? **o : kEmptyObject;
}

// Truthiness and the text form.

bool Truthy(const Value& v) {
  // A string is false when it is empty or reads as a float equal to zero. For example, "0", "-0.0"
  // and "0x0p0" are false, while "abc" and "NaN" are true.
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

// Null becomes empty text. Integers go through to_string, and doubles through formatFloat, so 1e21
// prints as 1 followed by 21 zeros. Arrays and objects print only their kind name.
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
