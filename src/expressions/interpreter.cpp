// Evaluation of the syntax tree.

#include <charconv>

#include "expressions/coerce.h"
#include "expressions/functions.h"
#include "expressions/nodes.h"
#include "support/quote.h"

namespace nimb::expressions {
namespace {

// Every item of a filtered array costs this much of the budget.
constexpr size_t kItemCost = 16;

// Marks a value as an ordinary result rather than a wildcard's filtered array, so the next path
// step indexes it directly instead of mapping over its items.
evalValue plain(Value v) { return evalValue{std::move(v), false}; }

// The entry of an object under key, or the element of an array at the
// decimal index key; nullopt when there is none.
std::optional<Value> accessOne(const Value& v, const std::string& key) {
  if (v.isObject()) {
    const Object& o = v.asObject();
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    return it->second;
  }
  if (v.isArray()) {
    const Array& a = v.asArray();
    std::string_view k = key;
    // std::from_chars rejects a leading '+', so one '+' is dropped first; "+1" then reads as index
    // 1.
    if (k.starts_with('+') && !k.starts_with("+-")) k.remove_prefix(1);  // "+1"
    int64_t i = 0;
    auto r = std::from_chars(k.data(), k.data() + k.size(), i, 10);
    // The whole key must be decimal digits. An empty key, " 1", "1.5" and numbers too large for
    // int64 all give nullopt.
    if (k.empty() || r.ec != std::errc() || r.ptr != k.data() + k.size()) return std::nullopt;
    // A negative or past-the-end index gives nullopt. The unsigned cast happens only after the
    // sign check, so -1 cannot wrap to a huge index.
    if (i < 0 || static_cast<uint64_t>(i) >= a.size()) return std::nullopt;
    return a[static_cast<size_t>(i)];
  }
  return std::nullopt;
}

// Values of an object in key order, or the elements of an array.
Status appendWildcard(evalState& st, Array& out, const Value& v) {
  // Only objects and arrays contribute items; any other value adds nothing, which is why "'x'.*"
  // yields []. Each item is charged before it is copied.
  if (v.isObject()) {
    NIMB_TRY(st.charge(v.asObject().size() * kItemCost));
    for (const auto& [k, item] : v.asObject()) out.push_back(item);
  } else if (v.isArray()) {
    NIMB_TRY(st.charge(v.asArray().size() * kItemCost));
    out.insert(out.end(), v.asArray().begin(), v.asArray().end());
  }
  return Status();
}

}  // namespace

// When n exceeds what is left, the budget is set to zero, so any later positive charge also fails.
Status evalState::charge(size_t n) {
  if (n > budget) {
    budget = 0;
    return errorf("expression result too large");
  }
  budget -= n;
  return Status();
}

// Only the top level is counted: a string costs its byte length, an array or object its item
// count, and any other kind costs 1.
Status evalState::charge(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return charge(v.asString().size());
    case Kind::Array: return charge(v.asArray().size());
    case Kind::Object: return charge(v.asObject().size());
    default: return charge(1);
  }
}

Expected<evalValue> literalNode::eval(evalState&) const { return plain(value); }

// The whole identifier is the key into the context. An unknown name yields null rather than an
// error.
Expected<evalValue> identNode::eval(evalState& st) const {
  auto it = st.context.find(path);
  return plain(it == st.context.end() ? Value() : it->second);
}

namespace {

// The key is evaluated and stringified first, so arr[1] looks up "1". On a filtered array the key
// is applied to each item, and items without it are dropped. For example, items.*.name keeps 'n1'
// and the explicit null but drops {other: 1} and "scalar". The result stays filtered, so the next
// step maps too.
Expected<evalValue> access(evalState& st, evalValue b, const node& key) {
  Expected<evalValue> k = key.eval(st);
  NIMB_TRY(k);
  Value kv = unwrap(std::move(*k));
  NIMB_TRY(st.charge(kv));
  std::string keyText = Stringify(kv);
  if (!b.filtered) {
    std::optional<Value> found = accessOne(b.v, keyText);
    return plain(found ? std::move(*found) : Value());
  }
  Array items;
  for (const Value& item : b.v.asArray()) {
    if (std::optional<Value> found = accessOne(item, keyText))
      items.push_back(std::move(*found));
  }
  return evalValue{Value(std::move(items)), true};
}

// On a plain value this gathers its children. On a filtered array it flattens one level out of
// each item, so nested.*.* gives [1, 2, 3].
Expected<evalValue> star(evalState& st, const evalValue& b) {
  Array items;
  if (!b.filtered) {
    NIMB_TRY(appendWildcard(st, items, b.v));
  } else {
    for (const Value& item : b.v.asArray()) NIMB_TRY(appendWildcard(st, items, item));
  }
  return evalValue{Value(std::move(items)), true};
}

Expected<evalValue> applyBinary(evalState& st, std::string_view op, evalValue l,
                              const node& right) {
  // && and || short-circuit and return an operand itself, filtered flag included, not a bool. The
  // right side runs only when needed, so "true || unknownfn()" is true with no error.
  if (op == "&&") return Truthy(l.v) ? right.eval(st) : l;
  if (op == "||") return Truthy(l.v) ? l : right.eval(st);
  Expected<evalValue> r = right.eval(st);
  NIMB_TRY(r);
  // Comparisons always see plain values, never the filtered marker.
  Value a = unwrap(std::move(l)), b = unwrap(std::move(*r));
  // Comparing texts walks them; count that against the budget.
  NIMB_TRY(st.charge(a));
  NIMB_TRY(st.charge(b));
  if (op == "==") return plain(equalValues(std::move(a), std::move(b)));
  if (op == "!=") return plain(!equalValues(std::move(a), std::move(b)));
  if (op == "<" || op == ">" || op == "<=" || op == ">=")
    return plain(compareValues(op, std::move(a), std::move(b)));
  return errorf("unsupported operator {}", quote(op));
}

}  // namespace

// Each step's result is checked at the top of the next iteration. The final result, error or not,
// goes to the caller.
Expected<evalValue> pathNode::eval(evalState& st) const {
  Expected<evalValue> v = base->eval(st);
  for (const step& s : steps) {
    NIMB_TRY(v);
    v = s.key ? access(st, std::move(*v), *s.key) : star(st, *v);
  }
  return v;
}

Expected<evalValue> notNode::eval(evalState& st) const {
  Expected<evalValue> v = inner->eval(st);
  NIMB_TRY(v);
  return plain(!Truthy(unwrap(std::move(*v))));
}

// Operators apply strictly left to right over the chain. Precedence has already been resolved by
// nesting in the parser.
Expected<evalValue> binaryNode::eval(evalState& st) const {
  Expected<evalValue> v = first->eval(st);
  for (const operand& o : rest) {
    NIMB_TRY(v);
    v = applyBinary(st, o.op, std::move(*v), *o.rhs);
  }
  return v;
}

// Arguments are evaluated left to right and unwrapped before the call. The evaluation state is
// passed along with them.
Expected<evalValue> callNode::eval(evalState& st) const {
  Array values;
  values.reserve(args.size());
  for (const nodePtr& a : args) {
    Expected<evalValue> v = a->eval(st);
    NIMB_TRY(v);
    values.push_back(unwrap(std::move(*v)));
  }
  Expected<Value> out = call(name, std::move(values), st);
  NIMB_TRY(out);
  return plain(std::move(*out));
}

}  // namespace nimb::expressions
