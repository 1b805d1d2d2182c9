// Typed reads of nodes: the generic value and the scalar kinds the
// workflow records use.
#include <cmath>

#include "workflows/yaml.h"
#include "workflows/yaml_resolve.h"

namespace nimb::workflows::yaml {

namespace {

// "!!str `text`" with long texts shortened, or the collection's tag.
std::string describe(const Node& n) {
  // A collection is described by its tag alone, such as !!map.
  if (n.kind != Kind::Scalar) return n.tag;
  std::string v = n.value;
  // Texts over 40 bytes keep their first 37 bytes plus "...", so the description stays at 40. Line
  // breaks become spaces so the error stays on one line.
  if (v.size() > 40) v = v.substr(0, 37) + "...";
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  return fmt::format("{} `{}`", n.tag, v);
}

}  // namespace

Error typeError(const Node& n, std::string_view what) {
  return errorf("{}: cannot decode {} as {}", n.position(), describe(n), what);
}

namespace {

nimb::Status scalarValue(const Node& n, expressions::Value& out) {
  using expressions::Value;
  // Dispatch is by tag, not by style, so !!int "7" becomes the integer 7. Any other tag, including
  // !!str and custom tags, keeps the raw text.
  if (n.tag == "!!null") {
    out = Value();
  } else if (n.tag == "!!bool") {
    auto b = parseBool(n.value);
    if (!b) return typeError(n, "a boolean");
    out = Value(*b);
  } else if (n.tag == "!!int") {
    auto i = parseInt(n.value);
    // An !!int too large for 64 bits, such as 99999999999999999999, falls back to a float (1e20).
    // Hex or octal beyond 64 bits still fails.
    auto d = i ? std::nullopt : parseFloat(n.value);  // beyond 64 bits
    if (!i && !d) return typeError(n, "an integer");
    out = i ? Value(*i) : Value(*d);
  } else if (n.tag == "!!float") {
    auto d = parseFloat(n.value);
    if (!d) return typeError(n, "a number");
    out = Value(*d);
  } else {
    out = Value(n.value);
  }
  return {};
}

nimb::Status fillValue(const Node& n, expressions::Value& out) {
  if (n.kind == Kind::Scalar) return scalarValue(n, out);
  if (n.kind == Kind::Sequence) {
    // The array is sized up front so each child fills its own slot in place.
    expressions::Array items(n.children.size());
    for (size_t i = 0; i < n.children.size(); i++) NIMB_TRY(fillValue(*n.children[i], items[i]));
    out = expressions::Value(std::move(items));
    return {};
  }
  expressions::Object m;
  for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
    // Keys are read through toString: a collection key is a type error, and a null key becomes the
    // empty text.
    auto key = toString(*n.children[i]);
    NIMB_TRY(key);
    NIMB_TRY(fillValue(*n.children[i + 1], m[*key]));
  }
  out = expressions::Value(std::move(m));
  return {};
}

}  // namespace

nimb::Expected<expressions::Value> toValue(const Node& n) {
  expressions::Value v;
  NIMB_TRY(fillValue(n, v));
  return v;
}

nimb::Expected<std::string> toString(const Node& n) {
  if (n.kind != Kind::Scalar) return typeError(n, "text");
  if (n.isNull()) return std::string();
  return n.value;
}

nimb::Expected<std::vector<std::string>> toStringList(const Node& n) {
  if (n.isNull()) return std::vector<std::string>();
  if (n.kind != Kind::Sequence) return typeError(n, "a list of texts");
  std::vector<std::string> out;
  out.reserve(n.children.size());
  for (const Node* c : n.children) {
    auto s = toString(*c);
    NIMB_TRY(s);
    out.push_back(std::move(*s));
  }
  return out;
}

nimb::Expected<bool> toBool(const Node& n) {
  // In the typed readers, a null node reads as false, 0 or 0.0. Otherwise only the matching tag is
  // accepted, so a quoted 'true' is not a boolean.
  if (n.isNull()) return false;
  if (n.kind == Kind::Scalar && n.tag == "!!bool")
    if (auto b = parseBool(n.value)) return *b;
  return typeError(n, "a boolean");
}

nimb::Expected<int64_t> toInt(const Node& n) {
  if (n.isNull()) return int64_t{0};
  if (n.kind == Kind::Scalar && n.tag == "!!int")
    if (auto i = parseInt(n.value)) return *i;
  // A float with an integral value fits too.
  if (n.kind == Kind::Scalar && n.tag == "!!float")
    if (auto d = parseFloat(n.value); d && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18)
      return static_cast<int64_t>(*d);
  return typeError(n, "an integer");
}

nimb::Expected<double> toFloat(const Node& n) {
  if (n.isNull()) return 0.0;
  // An !!int is accepted as a number, and parseFloat reads it exactly through parseInt.
  if (n.kind == Kind::Scalar && (n.tag == "!!int" || n.tag == "!!float"))
    if (auto d = parseFloat(n.value)) return *d;
  return typeError(n, "a number");
}

}  // namespace nimb::workflows::yaml
