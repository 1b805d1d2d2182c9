#pragma once
// Decoding of control-plane answers into records: unknown keys are ignored,
// absent or null keys leave the field empty, a value of the wrong type is an
// error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/out.h"
#include "support/error.h"
#include "support/json_parse.h"

namespace nimb {

class FieldReader {
 public:
  // what names the record in error texts ("run", "step", ...).
  FieldReader(const nlohmann::json& obj, const char* what);

  FieldReader& str(const char* key, std::string& out);
  FieldReader& i64(const char* key, int64_t& out);
  FieldReader& optI64(const char* key, std::optional<int64_t>& out);
  FieldReader& boolean(const char* key, bool& out);
  FieldReader& time(const char* key, std::optional<Timestamp>& out);
  // Any value kept as it is; absent stays null.
  FieldReader& raw(const char* key, nlohmann::json& out);
  // The value under key when present and not null, else nullptr.
  const nlohmann::json* find(const char* key) const;

  Status status() const;

 private:
  const nlohmann::json* value(const char* key);
  void fail(const char* key, const char* want);

  const nlohmann::json* obj_ = nullptr;
  const char* what_;
  std::optional<Error> err_;
};

// Decodes every element of a JSON array (null or absent reads as empty).
template <typename T, typename Decode>
Status decodeList(const nlohmann::json* arr, const char* what,
                  std::vector<T>& out, Decode decode) {
  if (arr == nullptr || arr->is_null()) return Status();
  if (!arr->is_array()) return errorf("decode {}: not a list", what);
  for (const auto& el : *arr) {
    Result<T> r = decode(el);
    if (!r.ok()) return r.error();
    out.push_back(std::move(*r));
  }
  return Status();
}

// Raw values are copied and written out recursively: callers refuse
// anything nested deeper than this.
constexpr size_t kMaxJsonDepth = kMaxJSONNesting;
bool nestedTooDeep(const nlohmann::json& v);

// The same value as an ordered_json (object keys then stay sorted).
nlohmann::ordered_json toOrdered(const nlohmann::json& j);

// The JSON form of an optional timestamp: the text, or null.
nlohmann::ordered_json timeJson(const std::optional<Timestamp>& t);
// A required timestamp: the text, or the zero time when it was absent.
nlohmann::ordered_json requiredTimeJson(const std::optional<Timestamp>& t);

}  // namespace nimb
