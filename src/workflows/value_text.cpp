// Text forms of generic values.
#include "expressions/text.h"
#include "workflows/model.h"

namespace nimb::workflows {

namespace {

// Declared ahead because lists and maps recurse back through appendText for their elements.
void appendText(std::string& out, const Any& v, bool nested);

void appendList(std::string& out, const AnyList& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out += ' ';
    appendText(out, items[i], true);
  }
  out += ']';
}

void appendMap(std::string& out, const AnyMap& m) {
  out += "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    appendText(out, v, true);
  }
  out += ']';
}

void appendText(std::string& out, const Any& v, bool nested) {
  switch (v.kind()) {
    case expressions::Kind::Null:
      // Only a null inside a list or map is spelled <nil>. A top-level null gives the empty
      // string, so asString of null is "" while a list [null, 1] reads as [<nil> 1].
      if (nested) out += "<nil>";
      return;
    case expressions::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case expressions::Kind::Number:
      out += v.isInteger() ? std::to_string(v.asInteger()) : expressions::formatFloat(v.asNumber());
      return;
    case expressions::Kind::String: out += v.asString(); return;
    case expressions::Kind::Array: appendList(out, v.asArray()); return;
    case expressions::Kind::Object: appendMap(out, v.asObject()); return;
  }
}

}  // namespace

std::string asString(const Any& v) {
  if (v.isString()) return v.asString();
  std::string out;
  appendText(out, v, false);
  return out;
}

std::optional<StringMap> stringMap(const AnyMap& m) {
  // An empty map gives nullopt rather than an empty StringMap. Otherwise each value is flattened
  // through asString, so a value [1, x] becomes the text "[1 x]".
  if (m.empty()) return std::nullopt;
  StringMap out;
  for (const auto& [k, v] : m) out.emplace(k, asString(v));
  return out;
}

std::vector<std::string> sortedKeysAny(const AnyMap& m) { return sortedKeys(m); }

}  // namespace nimb::workflows
