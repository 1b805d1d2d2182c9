/*
 * Builds a dispatched run's inputs from the given values and the inputs declared under
 * triggers.workflow_dispatch in the plan. Each declared input takes its given value, else its
 * default. Failing that, a required input is an error, and any other gets an empty string, or
 * false when boolean. typed then converts the value to the declared boolean, number or choice.
 * Given keys that no declaration names pass through unchanged.
 */
#include "devserver/dispatch_inputs.h"

#include <charconv>
#include <cmath>

#include "support/text.h"

namespace nimb::devserver {

namespace {

using json = nlohmann::json;

std::string asText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// A JSON boolean is kept as it is. Text is trimmed and lower-cased, so " TRUE " is true and empty
// text is false.
Expected<json> asBool(const std::string& name, const json& v) {
  if (v.is_boolean()) return v;
  std::string t = toLower(trimSpace(asText(v)));
  if (t == "true") return json(true);
  if (t == "false" || t.empty()) return json(false);
  return errorf("input {} must be true or false, got {}", name, asText(v));
}

// Example: "42" becomes the integer 42, "1e3" the integer 1000, and "1.5" stays 1.5. Below 9e15 a
// whole double converts to int64 exactly.
Expected<json> asNumber(const std::string& name, const json& v) {
  if (v.is_number()) return v;
  std::string t(trimSpace(asText(v)));
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() ||
      !std::isfinite(d)) {
    return errorf("input {} must be a number, got {}", name, asText(v));
  }
  if (d == std::floor(d) && std::fabs(d) < 9e15) return json(static_cast<int64_t>(d));
  return json(d);
}

Expected<json> typed(const std::string& name, const json& decl, const json& v) {
  // A declaration that is not an object, or has no type, counts as a string.
  std::string type = decl.is_object() ? decl.value("type", "string") : "string";
  if (type == "boolean") return asBool(name, v);
  if (type == "number") return asNumber(name, v);
  std::string text = asText(v);
  // Options are compared by their text form, so the number 2 matches the option "2". A choice
  // without an options array takes any text.
  if (type == "choice" && decl.contains("options") && decl["options"].is_array()) {
    for (const json& o : decl["options"]) {
      if (asText(o) == text) return json(text);
    }
    return errorf("input {} must be one of the declared options, got {}", name,
                  text);
  }
  return json(text);
}

const json* declarations(const json& plan) {
  auto t = plan.find("triggers");
  if (t == plan.end() || !t->is_object()) return nullptr;
  auto d = t->find("workflow_dispatch");
  if (d == t->end() || !d->is_object()) return nullptr;
  auto in = d->find("inputs");
  return in != d->end() && in->is_object() ? &*in : nullptr;
}

}  // namespace

Expected<json> dispatchInputs(const nlohmann::ordered_json& plan,
                            const json& given) {
  json out = given.is_object() ? given : json::object();
  // declarations works on plain json, so the ordered plan is copied by a dump and parse.
  const json planJSON = json::parse(plan.dump());
  const json* decls = declarations(planJSON);
  // With no declarations, the given object is returned untouched.
  if (decls == nullptr) return out;
  for (auto it = decls->begin(); it != decls->end(); ++it) {
    const std::string& name = it.key();
    const json& decl = it.value();
    json value;
    if (out.contains(name)) {
      value = out[name];
    } else if (decl.is_object() && decl.contains("default")) {
      value = decl["default"];
    } else if (decl.is_object() && decl.value("required", false)) {
      return errorf("input {} is required", name);
    } else {
      // A declaration that is not an object gets type "", so it is treated like a string here.
      std::string type = decl.is_object() ? decl.value("type", "string") : "";
      if (type != "boolean") {
        // These empty values skip typed, so a choice left without a value is not checked against
        // its options.
        out[name] = "";
        continue;
      }
      value = false;
    }
    Expected<json> t = typed(name, decl, value);
    NIMB_TRY(t);
    out[name] = std::move(*t);
  }
  return out;
}

}  // namespace nimb::devserver
