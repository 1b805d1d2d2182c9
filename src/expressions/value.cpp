#include <cmath>
#include <limits>

#include "expressions/expressions.h"

namespace nimb::expressions {

namespace {
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;
}  // namespace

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

double Value::asNumber() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  return std::numeric_limits<double>::quiet_NaN();
}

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

}  // namespace nimb::expressions
