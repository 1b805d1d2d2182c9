#pragma once
// A YAML reader built on libyaml's event parser: it composes the first
// document of a text into a node tree that keeps kinds, styles, resolved
// tags, anchors and positions, and refuses hostile input (deep nesting,
// alias bombs, oversized files) with an error instead of exhausting memory.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/expressions.h"
#include "support/error.h"

namespace nimb::workflows::yaml {

enum class Kind { Scalar, Sequence, Mapping };

enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Block, Flow };

// One node. An alias is not a node of its own: the parent points at the
// anchored node, so a tree may share subtrees.
struct Node {
  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  // The resolved tag in short form: "!!str", "!!int", "!!float", "!!bool",
  // "!!null", "!!seq", "!!map", or an explicit tag as written ("!custom",
  // a full "tag:yaml.org,2002:x" becomes "!!x").
  std::string tag;
  std::string value;   // a scalar's text
  std::string anchor;  // empty when the node has none
  int line = 0;        // 1-based
  int column = 0;      // 1-based
  // Sequence: the items. Mapping: key and value nodes alternating, in
  // document order (keys are unique).
  std::vector<const Node*> children;

  bool isNull() const { return kind == Kind::Scalar && tag == "!!null"; }
  // "line N, column M"
  std::string position() const;
};

struct Limits {
  size_t maxBytes = 8u << 20;      // input size
  int maxDepth = 512;              // nested sequences and mappings
  size_t maxNodes = 1u << 18;      // nodes after alias expansion
  // Scalar text after alias expansion: a large anchored text referenced
  // many times stays within maxNodes yet would be copied per use.
  size_t maxExpandedBytes = 64u << 20;
};

// Node storage that never moves a node once made: nodes are allocated in
// blocks that grow, so a document costs a handful of allocations, not one
// per few nodes.
class NodePool {
 public:
  Node& make();

 private:
  std::vector<std::unique_ptr<Node[]>> blocks_;
  size_t used_ = 0;      // nodes taken from the last block
  size_t capacity_ = 0;  // the last block's size
};

// A parsed document; owns its nodes.
class Document {
 public:
  const Node& root() const { return *root_; }

 private:
  friend class Composer;
  std::shared_ptr<NodePool> nodes_;
  const Node* root_ = nullptr;
};

// Parses the first document of text. Errors read "line N, column M: ..."
// where a position is known. An empty document (no content, or only
// comments) is an error.
nimb::Expected<Document> parse(std::string_view text, const Limits& limits = {});

// The generic value of a node: null, text, boolean, integer, float, list,
// or mapping with text keys (a non-scalar key is an error).
nimb::Expected<expressions::Value> toValue(const Node& n);

// Typed reads of a node, with the reader's own error texts on a wrong type.
// A null node gives the empty value in each case.
nimb::Expected<std::string> toString(const Node& n);
nimb::Expected<std::vector<std::string>> toStringList(const Node& n);
nimb::Expected<bool> toBool(const Node& n);
nimb::Expected<int64_t> toInt(const Node& n);
nimb::Expected<double> toFloat(const Node& n);

// "line N, column M: cannot decode <tag and text> as <what>".
Error typeError(const Node& n, std::string_view what);

// The value node of key in a mapping node, or nullptr.
const Node* lookup(const Node& mapping, std::string_view key);

}  // namespace nimb::workflows::yaml
