#pragma once
// The syntax tree and the state of one evaluation.

#include <memory>
#include <string>
#include <vector>

#include "expressions/expressions.h"

namespace nimb::expressions {

// Operands nested deeper than this (parentheses, `!`, call arguments, index
// keys) are refused: parsing, evaluation and destruction recurse once per
// level. Chains of operators or property accesses are flat and cost no depth.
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
  virtual Expected<evalValue> eval(evalState& st) const = 0;
};
using nodePtr = std::unique_ptr<node>;

struct literalNode : node {
  Value value;
  Expected<evalValue> eval(evalState& st) const override;
};

struct identNode : node {
  std::string path;
  Expected<evalValue> eval(evalState& st) const override;
};

// A base followed by property accesses, index accesses and wildcards, kept
// as a list so a long chain is walked with a loop.
struct pathNode : node {
  struct step {
    nodePtr key;  // the property name or index expression; none for `.*`
  };
  nodePtr base;
  std::vector<step> steps;
  Expected<evalValue> eval(evalState& st) const override;
};

struct notNode : node {
  nodePtr inner;
  Expected<evalValue> eval(evalState& st) const override;
};

// first op1 rhs1 op2 rhs2 ...: the binary operators of one chain, applied
// from the left in turn, so a long chain is walked with a loop.
struct binaryNode : node {
  struct operand {
    std::string op;
    nodePtr rhs;
  };
  nodePtr first;
  std::vector<operand> rest;
  Expected<evalValue> eval(evalState& st) const override;
};

struct callNode : node {
  std::string name;
  std::vector<nodePtr> args;
  Expected<evalValue> eval(evalState& st) const override;
};

}  // namespace nimb::expressions
