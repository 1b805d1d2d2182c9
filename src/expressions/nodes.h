#pragma once
// The syntax tree and the state of one evaluation.

#include <memory>
#include <string>
#include <vector>

#include "expressions/expressions.h"

namespace nimb::expressions {

// Trees deeper than this are refused: evaluation and destruction recurse
// once per level.
inline constexpr int kMaxDepth = 300;

// Bytes of text and items one evaluation may produce or scan; the bound
// keeps a short hostile expression from growing without end.
inline constexpr size_t kEvalBudget = size_t{16} << 20;

struct evalState {
  const Object& context;
  size_t budget = kEvalBudget;

  // Takes n units off the budget; fails once it is spent.
  Status charge(size_t n);
  // Charges the size of a value: its text length or its item count.
  Status charge(const Value& v);
};

// What a node yields: a value, or the filtered array of a wildcard (which
// never leaves Evaluate).
struct evalValue {
  Value v;
  bool filtered = false;
};

// A filtered array becomes a plain array; anything else stays.
inline Value unwrap(evalValue e) { return std::move(e.v); }

struct node {
  virtual ~node() = default;
  virtual Result<evalValue> eval(evalState& st) const = 0;
  int height = 1;
};
using nodePtr = std::unique_ptr<node>;

struct literalNode : node {
  Value value;
  Result<evalValue> eval(evalState& st) const override;
};

struct identNode : node {
  std::string path;
  Result<evalValue> eval(evalState& st) const override;
};

struct accessNode : node {
  nodePtr base, key;
  Result<evalValue> eval(evalState& st) const override;
};

struct starNode : node {
  nodePtr base;
  Result<evalValue> eval(evalState& st) const override;
};

struct notNode : node {
  nodePtr inner;
  Result<evalValue> eval(evalState& st) const override;
};

struct binaryNode : node {
  std::string op;
  nodePtr left, right;
  Result<evalValue> eval(evalState& st) const override;
};

struct callNode : node {
  std::string name;
  std::vector<nodePtr> args;
  Result<evalValue> eval(evalState& st) const override;
};

}  // namespace nimb::expressions
