/*
 * Adds three readers on top of FieldReader. The list and number readers leave out untouched when
 * the key is not found, and they return their own decode error that names what and key.
 * readRequiredTime skips the zero-time text and leaves any error to FieldReader's own status.
 */
#include "commands/fleet_fields.h"

namespace nimb {

using nlohmann::json;

Status readStrings(const FieldReader& r, const char* what, const char* key,
                   StringList& out) {
  const json* v = r.find(key);
  if (v == nullptr) return Status();
  if (!v->is_array()) return errorf("decode {}: {} is not a list", what, key);
  std::vector<std::string> items;
  for (const json& el : *v) {
    if (!el.is_string()) {
      return errorf("decode {}: {} holds a value that is not a string", what,
                    key);
    }
    items.push_back(el.get<std::string>());
  }
  // out is assigned only after every element is checked, so a non-string element leaves it as it
  // was.
  out = std::move(items);
  return Status();
}

Status readDouble(const FieldReader& r, const char* what, const char* key,
                  std::optional<double>& out) {
  const json* v = r.find(key);
  if (v == nullptr) return Status();
  if (!v->is_number()) return errorf("decode {}: {} is not a number", what, key);
  out = v->get<double>();
  return Status();
}

void readRequiredTime(FieldReader& r, const char* key,
                      std::optional<Timestamp>& out) {
  const json* v = r.find(key);
  if (v != nullptr && v->is_string() &&
      v->get_ref<const std::string&>().starts_with("0001-01-01T00:00:00")) {
    return;
  }
  r.time(key, out);
}

}  // namespace nimb
