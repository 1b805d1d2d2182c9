#pragma once
// Decoding of control-plane answers into records: unknown keys are ignored,
// absent or null keys leave the field empty, a value of the wrong type is an
// error. And the JSON forms the encoders share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/timestamp.h"
#include "api/words.h"
#include "support/error.h"
#include "support/json_parse.h"

namespace nimb::api {

using ojson = nlohmann::ordered_json;

// A list of texts that may be null (nullopt), which is not the empty list.
using NullableStrings = std::optional<std::vector<std::string>>;

class FieldReader {
 public:
  // what names the record in error texts ("run", "step", ...).
  FieldReader(const nlohmann::json& obj, const char* what);

  FieldReader& str(const char* key, std::string& out);
  FieldReader& i64(const char* key, int64_t& out);
  FieldReader& optI64(const char* key, std::optional<int64_t>& out);
  FieldReader& optStr(const char* key, std::optional<std::string>& out);
  // Any JSON number.
  FieldReader& number(const char* key, std::optional<double>& out);
  FieldReader& boolean(const char* key, bool& out);
  FieldReader& time(const char* key, std::optional<Timestamp>& out);
  // A time that is always sent: absent, null and the zero time itself all
  // read as the zero time (which the clock cannot hold, so it stays nullopt).
  FieldReader& requiredTime(const char* key, std::optional<Timestamp>& out);
  FieldReader& strings(const char* key, NullableStrings& out);
  template <typename E>
  FieldReader& word(const char* key, Word<E>& out) {
    std::string text;
    str(key, text);
    if (!err_) out = Word<E>(std::move(text));
    return *this;
  }
  // Any value kept as it is (object keys in sorted order); absent stays null.
  FieldReader& raw(const char* key, ojson& out);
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
    Expected<T> r = decode(el);
    NIMB_TRY(r);
    out.push_back(std::move(*r));
  }
  return Status();
}

// The list under key of an answer object; what names it in error texts.
template <typename T, typename Decode>
Expected<std::vector<T>> decodeAnswerList(const nlohmann::json& answer,
                                        const char* key, const char* what,
                                        Decode decode) {
  FieldReader r(answer, what);
  NIMB_TRY(r.status());
  std::vector<T> out;
  NIMB_TRY(decodeList(r.find(key), what, out, decode));
  return out;
}

// Raw values are copied and written out recursively: decoding refuses
// anything nested deeper than this.
constexpr size_t kMaxJsonDepth = kMaxJSONNesting;
bool nestedTooDeep(const nlohmann::json& v);

// The same value as an ordered_json (object keys then stay sorted).
ojson toOrdered(const nlohmann::json& j);

// The JSON form of an optional timestamp: the text, or null.
ojson timeJson(const std::optional<Timestamp>& t);
// A required timestamp: the text, or the zero time when it was absent.
ojson requiredTimeJson(const std::optional<Timestamp>& t);
// A list that may be null.
ojson stringsJson(const NullableStrings& l);
template <typename T>
ojson optJson(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ojson(*v);
}
template <typename E>
ojson wordJson(const Word<E>& w) {
  return w.text();
}

// Any record by its decode overload (found through the record's namespace).
template <typename T>
Expected<T> decodeAs(const nlohmann::json& j) {
  T out;
  NIMB_TRY(decode(j, out));
  return out;
}

// The list of records under key of an answer object.
template <typename T>
Expected<std::vector<T>> decodeAnswerList(const nlohmann::json& answer,
                                        const char* key, const char* what) {
  return decodeAnswerList<T>(answer, key, what, decodeAs<T>);
}

// A list of records, each by its encode overload.
template <typename T>
ojson encodeList(const std::vector<T>& items) {
  ojson out = ojson::array();
  for (const T& item : items) out.push_back(encode(item));
  return out;
}

}  // namespace nimb::api
