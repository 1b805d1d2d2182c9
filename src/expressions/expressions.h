#pragma once
// The `${{ }}` expression language: values, syntax check, evaluation and
// template interpolation.
//
// Values are immutable once built; arrays and objects are shared, so copying
// a Value is cheap whatever its size.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace nimb::expressions {

class Value;
using Array = std::vector<Value>;
// Keys are case-sensitive and iterate in ascending byte order.
using Object = std::map<std::string, Value>;

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
 public:
  Value() = default;                                   // null
  Value(std::nullptr_t) {}                             // NOLINT: null
  Value(bool b) : v_(b) {}                             // NOLINT
  Value(double d) : v_(d) {}                           // NOLINT
  // Integers only come from host data (YAML, JSON); they are numbers that
  // print as plain digits.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : v_(static_cast<int64_t>(i)) {}          // NOLINT
  Value(std::string s)                                 // NOLINT
      : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {} // NOLINT
  Value(const char* s) : Value(std::string(s)) {}      // NOLINT
  Value(Array a)                                       // NOLINT
      : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Object o)                                      // NOLINT
      : v_(std::make_shared<const Object>(std::move(o))) {}

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }
  // A number that came in as a host integer.
  bool isInteger() const { return std::holds_alternative<int64_t>(v_); }

  // Accessors for a value of the matching kind (checked: the wrong kind
  // gives false, NaN, 0, an empty string, array or object).
  bool asBool() const;
  double asNumber() const;  // integers converted to the nearest float
  int64_t asInteger() const;
  const std::string& asString() const;
  const Array& asArray() const;
  const Object& asObject() const;

 private:
  // Texts are shared like arrays and objects: copies stay cheap.
  std::variant<std::monostate, bool, double, int64_t, std::shared_ptr<const std::string>,
               std::shared_ptr<const Array>, std::shared_ptr<const Object>>
      v_;
};

// Checks that body (the text between `${{` and `}}`) is one well-formed
// expression; evaluates nothing.
Status Validate(std::string_view body);

// Parses and evaluates body against context (context names -> values; the
// reserved keys "__job_status" and "__workspace" feed the status functions
// and hashFiles).
Expected<Value> Evaluate(std::string_view body, const Object& context);

// Replaces every `${{ body }}` span of tmpl with the text of its value. A
// template without `${{` is handed back as it came (moved, not copied).
Expected<std::string> Interpolate(std::string tmpl, const Object& context);

bool Truthy(const Value& v);
// The text form: "" for null, fixed-point numbers, "Array", "Object", ...
std::string Stringify(const Value& v);

}  // namespace nimb::expressions
