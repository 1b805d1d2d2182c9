/*
 * Runs the built-in functions by lower-cased name once their arguments have been evaluated. call
 * charges every argument against the evaluation budget, then picks a helper through a chain of
 * name tests. The text helpers compare case-folded Stringify text, while contains uses the
 * coercing equalValues for array items. format, join, toJSON and fromJSON also charge the text
 * they build, and the status functions and hashFiles read the reserved __job_status and
 * __workspace context entries.
 */
#include "expressions/functions.h"

#include "expressions/coerce.h"
#include "expressions/text.h"
#include "support/quote.h"

namespace nimb::expressions {
namespace {

std::string contextText(const evalState& st, const char* key) {
  auto it = st.context.find(key);
  // A missing key gives an empty string, and per the accessor rules a non-string value reads as
  // empty text too.
  return it == st.context.end() ? std::string() : it->second.asString();
}

Expected<Value> containsFunc(const Array& a) {
  if (a.size() != 2) return errorf("contains expects 2 arguments");
  const Value& search = a[0];
  // An object contains nothing, whatever the search value.
  if (search.isObject()) return Value(false);
  if (search.isArray()) {
    for (const Value& v : search.asArray()) {
      // Array items match with coercion, so [1,2] contains '2'; nested arrays never match.
      if (equalValues(v, a[1])) return Value(true);
    }
    return Value(false);
  }
  // Other values are searched as text: null gives "" and so contains the empty needle, and 123
  // contains 2.
  std::string hay = foldCase(Stringify(search)), needle = foldCase(Stringify(a[1]));
  return Value(hay.find(needle) != std::string::npos);
}

Expected<Value> affixFunc(const Array& a, bool prefix) {
  if (a.size() != 2)
    return errorf("{} expects 2 arguments", prefix ? "startsWith" : "endsWith");
  // Arrays and objects become their kind names, so an array starts with 'arr'.
  std::string s = foldCase(Stringify(a[0])), x = foldCase(Stringify(a[1]));
  return Value(prefix ? s.starts_with(x) : s.ends_with(x));
}

Expected<Value> joinFunc(const Array& a, evalState& st) {
  if (a.empty()) return errorf("join expects at least 1 argument");
  // The separator defaults to a comma and is read before the kind checks; arguments past the
  // second are ignored.
  std::string sep = a.size() > 1 ? Stringify(a[1]) : ",";
  if (a[0].isObject()) return Value("");
  if (!a[0].isArray()) return Value(Stringify(a[0]));
  std::string out;
  bool firstItem = true;
  for (const Value& v : a[0].asArray()) {
    std::string text = Stringify(v);
    // Each item is charged together with the separator before it, and the first item has none.
    NIMB_TRY(st.charge(text.size() + (firstItem ? 0 : sep.size())));
    if (!firstItem) out += sep;
    out += text;
    firstItem = false;
  }
  return Value(std::move(out));
}

Expected<Value> caseFunc(const Array& a) {
  if (a.size() % 2 == 0) return errorf("case expects an odd number of arguments");
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    if (!a[i].isBool()) return errorf("case predicate {} must evaluate to a boolean", i + 1);
    // The first true predicate wins and later ones go unchecked, but every argument was already
    // evaluated before the call.
    if (a[i].asBool()) return a[i + 1];
  }
  return a.back();
}

Expected<Value> statusFunc(const std::string& fn, const evalState& st) {
  if (fn == "always") return Value(true);
  std::string status = contextText(st, "__job_status");
  // An empty status counts as success. The test is exact, so "FAILURE" matches none of the names.
  if (fn == "success") return Value(status.empty() || status == "success");
  if (fn == "failure") return Value(status == "failure");
  // Only cancelled reaches this line, since call sends just the four status names.
  return Value(status == "cancelled");
}

Expected<Value> hashFilesCall(const Array& a, const evalState& st) {
  std::string workspace = contextText(st, "__workspace");
  // This check comes before the argument count, so hashFiles() without a workspace reports the
  // workspace error.
  if (workspace.empty())
    return errorf(
        "hashFiles is only available in step-level expressions running on a runner "
        "(not in job if:, outputs evaluated server-side, or other contexts without a "
        "workspace)");
  if (a.empty()) return errorf("hashFiles expects at least 1 pattern");
  return hashFilesFunc(workspace, a);
}

}  // namespace

Expected<Value> call(std::string_view name, Array args, evalState& st) {
  std::string fn = unicodeLower(name);
  // Text functions read their arguments whole: count that against the budget.
  for (const Value& v : args) NIMB_TRY(st.charge(v));
  if (fn == "contains") return containsFunc(args);
  if (fn == "startswith") return affixFunc(args, true);
  if (fn == "endswith") return affixFunc(args, false);
  if (fn == "format") {
    if (args.empty()) return errorf("format expects at least 1 argument");
    std::string format = Stringify(args[0]);
    // The remaining arguments are renumbered from 0 for the placeholders.
    args.erase(args.begin());
    Expected<std::string> out = formatString(format, args, st);
    NIMB_TRY(out);
    return Value(std::move(*out));
  }
  if (fn == "join") return joinFunc(args, st);
  if (fn == "tojson") {
    if (args.size() != 1) return errorf("toJSON expects 1 argument");
    // The budget value caps the JSON text while it is built, and the finished text is then charged
    // as well.
    Expected<std::string> out = toJSON(args[0], st.budget);
    NIMB_TRY(out);
    NIMB_TRY(st.charge(out->size()));
    return Value(std::move(*out));
  }
  if (fn == "fromjson") {
    if (args.size() != 1) return errorf("fromJSON expects 1 argument");
    std::string text = Stringify(args[0]);
    // Decoding builds a value about as large as the text.
    NIMB_TRY(st.charge(text.size()));
    Expected<Value> v = fromJSON(text);
    // Decoding errors get a fromJSON prefix.
    if (!v.ok()) return wrap("fromJSON", v.error());
    return v;
  }
  if (fn == "hashfiles") return hashFilesCall(args, st);
  if (fn == "success" || fn == "failure" || fn == "cancelled" || fn == "always")
    return statusFunc(fn, st);
  if (fn == "case") return caseFunc(args);
  // The name is quoted as it was written, not lower-cased.
  return errorf("unknown function {}", quote(name));
}

}  // namespace nimb::expressions
