/*
 * Reads typed fields out of a JSON object into record members and keeps only the first error. The
 * constructor accepts an object or null; null leaves obj_ unset, so every read does nothing and
 * status() succeeds. Each reader goes through value(), which returns nothing once an error is
 * stored, so after a failure the rest of a chain leaves its outputs untouched. The free functions
 * convert values to ordered_json and give the shared JSON forms of optional times and lists.
 */
#include "api/fields.h"

namespace nimb::api {

using nlohmann::json;

FieldReader::FieldReader(const json& obj, const char* what) : what_(what) {
  if (obj.is_object()) {
    obj_ = &obj;
  } else if (!obj.is_null()) {
    // Any other type, such as an array or a string, fails at once, naming the record.
    err_ = errorf("decode {}: not an object", what);
  }
}

const json* FieldReader::find(const char* key) const {
  if (obj_ == nullptr) return nullptr;
  auto it = obj_->find(key);
  // A null value counts as absent, so the output keeps what it held.
  if (it == obj_->end() || it->is_null()) return nullptr;
  return &*it;
}

const json* FieldReader::value(const char* key) {
  return err_ ? nullptr : find(key);
}

void FieldReader::fail(const char* key, const char* want) {
  // Keeps the first error only.
  if (!err_) err_ = errorf("decode {}: {} is not {}", what_, key, want);
}

FieldReader& FieldReader::str(const char* key, std::string& out) {
  if (const json* v = value(key)) {
    if (v->is_string()) out = v->get<std::string>();
    else fail(key, "a string");
  }
  return *this;
}

FieldReader& FieldReader::i64(const char* key, int64_t& out) {
  if (const json* v = value(key)) {
    // An unsigned integer above INT64_MAX is refused rather than wrapped: 9223372036854775807
    // passes, 9223372036854775808 fails, and so does a float such as 1.0.
    if (v->is_number_integer() && !(v->is_number_unsigned() &&
                                    v->get<uint64_t>() > INT64_MAX)) {
      out = v->get<int64_t>();
    } else {
      fail(key, "an integer");
    }
  }
  return *this;
}

FieldReader& FieldReader::optI64(const char* key, std::optional<int64_t>& out) {
  if (value(key) != nullptr) {
    int64_t n = 0;
    // i64 reads the same key again; out is set only when that read succeeded.
    i64(key, n);
    if (!err_) out = n;
  }
  return *this;
}

FieldReader& FieldReader::boolean(const char* key, bool& out) {
  if (const json* v = value(key)) {
    if (v->is_boolean()) out = v->get<bool>();
    else fail(key, "a boolean");
  }
  return *this;
}

FieldReader& FieldReader::time(const char* key,
                               std::optional<Timestamp>& out) {
  if (const json* v = value(key)) {
    std::optional<Timestamp> t;
    // A non-string value leaves t empty, so it fails the same way as an unparsable text.
    if (v->is_string()) t = parseTimestamp(v->get<std::string>());
    if (t) out = t;
    else fail(key, "an RFC 3339 time");
  }
  return *this;
}

bool nestedTooDeep(const json& root) {
  // An explicit stack keeps a deep input from exhausting the call stack. The root counts as depth
  // 1, and only arrays and objects are measured: with kMaxJsonDepth 2, [[1]] passes and [[[1]]]
  // fails.
  std::vector<std::pair<const json*, size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth > kMaxJsonDepth) return true;
    for (const auto& el : *v) todo.push_back({&el, depth + 1});
  }
  return false;
}

FieldReader& FieldReader::raw(const char* key, ojson& out) {
  // Unlike the other readers, this one takes a present null as it is, so out becomes JSON null.
  if (err_ || obj_ == nullptr) return *this;
  auto it = obj_->find(key);
  if (it == obj_->end()) return *this;
  // Depth is checked first because toOrdered recurses once per level.
  if (nestedTooDeep(*it)) fail(key, "nested within the depth limit");
  else out = toOrdered(*it);
  return *this;
}

FieldReader& FieldReader::optStr(const char* key,
                                 std::optional<std::string>& out) {
  if (value(key) != nullptr) {
    std::string text;
    str(key, text);
    if (!err_) out = std::move(text);
  }
  return *this;
}

FieldReader& FieldReader::number(const char* key, std::optional<double>& out) {
  if (const json* v = value(key)) {
    if (v->is_number()) out = v->get<double>();
    else fail(key, "a number");
  }
  return *this;
}

FieldReader& FieldReader::requiredTime(const char* key,
                                       std::optional<Timestamp>& out) {
  const json* v = value(key);
  // Any text starting with the zero time, whatever follows, is taken as absent without being
  // parsed.
  if (v != nullptr && v->is_string() &&
      v->get_ref<const std::string&>().starts_with("0001-01-01T00:00:00")) {
    return *this;
  }
  return time(key, out);
}

FieldReader& FieldReader::strings(const char* key, NullableStrings& out) {
  const json* v = value(key);
  if (v == nullptr) return *this;
  if (!v->is_array()) {
    fail(key, "a list");
    return *this;
  }
  std::vector<std::string> items;
  for (const json& el : *v) {
    if (!el.is_string()) {
      // One non-string element, as in ["a", 1], fails the whole list.
      if (!err_) {
        err_ = errorf("decode {}: {} holds a value that is not a string",
                      what_, key);
      }
      return *this;
    }
    items.push_back(el.get<std::string>());
  }
  // Assigned only after every element passed, so out is never half filled.
  out = std::move(items);
  return *this;
}

Status FieldReader::status() const {
  if (err_) return *err_;
  return Status();
}

ojson toOrdered(const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      ojson o = ojson::object();
      // Keys arrive in json's sorted order, and ordered_json keeps that insertion order.
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = toOrdered(*it);
      return o;
    }
    case json::value_t::array: {
      ojson a = ojson::array();
      for (const auto& el : j) a.push_back(toOrdered(el));
      return a;
    }
    case json::value_t::string: return j.get<std::string>();
    case json::value_t::boolean: return j.get<bool>();
    case json::value_t::number_integer: return j.get<int64_t>();
    case json::value_t::number_unsigned: return j.get<uint64_t>();
    case json::value_t::number_float: return j.get<double>();
    // Null and discarded values become null.
    default: return nullptr;
  }
}

ojson timeJson(const std::optional<Timestamp>& t) {
  if (!t) return nullptr;
  return formatTimestamp(*t);
}

ojson requiredTimeJson(const std::optional<Timestamp>& t) {
  // Mirrors requiredTime: nullopt writes the zero time text that decoding skips.
  if (!t) return "0001-01-01T00:00:00Z";
  return formatTimestamp(*t);
}

ojson stringsJson(const NullableStrings& l) {
  if (!l) return nullptr;
  return ojson(*l);
}

}  // namespace nimb::api
