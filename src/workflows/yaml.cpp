/*
 * Composes the first YAML document of a text into a tree of pooled nodes by feeding libyaml's
 * events, one at a time, to a Composer. The Parser wrapper owns the libyaml parser and its current
 * event. run dispatches each event to scalar, open, close or alias, and every one of these ends in
 * attach. attach links a finished node into the frame on top of the stack, checks for repeated
 * mapping keys, and adds the child's expanded weight so the node and text budgets hold across
 * aliases. The returned Document shares the node pool, which keeps nodes at fixed addresses for as
 * long as any copy of the Document lives.
 */
#include "workflows/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "support/quote.h"
#include "workflows/yaml_resolve.h"

namespace nimb::workflows::yaml {

Node& NodePool::make() {
  if (used_ == capacity_) {
    // Blocks double from 64 up to 4096 nodes and then stay at 4096. A full block is never resized,
    // only followed by a new one, which is why pointers and string_views into nodes stay valid.
    capacity_ = capacity_ == 0 ? 64 : std::min<size_t>(capacity_ * 2, 4096);
    blocks_.push_back(std::make_unique<Node[]>(capacity_));
    used_ = 0;
  }
  return blocks_.back()[used_++];
}

std::string Node::position() const { return fmt::format("line {}, column {}", line, column); }

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// libyaml marks are 0-based; adding 1 gives the same 1-based form as Node::position.
std::string at(const yaml_mark_t& m) {
  return fmt::format("line {}, column {}", m.line + 1, m.column + 1);
}

// Explicit tags are kept in short form; "!" alone forces text.
std::string shortTag(const yaml_char_t* tag) {
  // tag:yaml.org,2002:int shortens to !!int. On a scalar, the non-specific "!" means text. Other
  // local tags such as !custom are kept as written.
  std::string t = reinterpret_cast<const char*>(tag);
  if (t.starts_with(kCoreTagPrefix)) return "!!" + t.substr(kCoreTagPrefix.size());
  if (t == "!") return "!!str";
  return t;
}

// "line N, column M" of a byte offset; columns count characters.
std::string offsetPosition(std::string_view text, size_t offset) {
  // The offset is clamped, so a reader offset past the end maps to the last position instead of
  // reading out of bounds.
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  // Only a byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character and moves the
  // column. So in "é:", the offset just past the two bytes of é gives column 2, not 3.
  for (size_t i = 0; i < offset; i++) {
    if (text[i] == '\n') {
      line++, column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      column++;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

Style scalarStyle(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    // Any other libyaml style counts as plain, including the unspecified one.
    default: return Style::Plain;
  }
}

// Frees the parser and the current event on every way out.
struct Parser {
  yaml_parser_t p;
  yaml_event_t ev;
  bool haveEvent = false;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() {
    if (haveEvent) yaml_event_delete(&ev);
    yaml_parser_delete(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  bool next() {
    // Each call frees the previous event first. haveEvent is false after a failed parse, so
    // neither next nor the destructor frees an event that libyaml did not fill.
    if (haveEvent) yaml_event_delete(&ev);
    haveEvent = yaml_parser_parse(&p, &ev) != 0;
    return haveEvent;
  }
  Error error(std::string_view text) const {
    std::string problem = p.problem ? p.problem : "unknown syntax error";
    // The reader reports a byte offset only.
    std::string where = p.error == YAML_READER_ERROR ? offsetPosition(text, p.problem_offset)
                                                     : at(p.problem_mark);
    std::string msg = fmt::format("{}: {}", where, problem);
    // When libyaml gives a context, its own mark is appended. The error then names both where
    // parsing failed and where the enclosing construct began, still on one line.
    if (p.context)
      msg += fmt::format(" ({} started at {})", p.context, at(p.context_mark));
    return errorf("{}", msg);
  }
};

}  // namespace

// Builds the node tree from the parser's events.
class Composer {
 public:
  // parse builds a fresh Composer for each call, because stack_, anchors_ and root_ are never
  // reset.
  Composer(const Limits& limits) : limits_(limits), nodes_(std::make_shared<NodePool>()) {}

  nimb::Expected<Document> run(std::string_view text);

 private:
  // The size of a subtree once its aliases are expanded.
  struct Weight {
    // nodes starts at 1 so that the node itself is counted.
    size_t nodes = 1;
    size_t bytes = 0;  // scalar text
  };
  // A sequence or mapping that is still open. Its weight sums the node and every child attached so
  // far, with each alias counted at its full anchored weight.
  struct Frame {
    Node* node;
    Weight weight;
    // A large mapping's keys, indexed once it outgrows a linear scan.
    std::unordered_map<std::string_view, const Node*> keys;
    // Set once a mapping's key has been attached and its value has not. This lets attach tell keys
    // from values by their alternation.
    const Node* pendingKey = nullptr;
  };
  struct Anchored {
    const Node* node;
    Weight weight;
  };

  Node* newNode(Kind kind, const yaml_mark_t& m, const yaml_char_t* anchor);
  nimb::Status scalar(const yaml_event_t& ev);
  nimb::Status open(const yaml_event_t& ev, Kind kind);
  nimb::Status close();
  nimb::Status alias(const yaml_event_t& ev);
  // aliasMark: where an alias to n stands, to blame it rather than n.
  nimb::Status attach(const Node* n, Weight weight, const yaml_mark_t* aliasMark = nullptr);
  nimb::Status checkWeight(const Weight& w, const Node* n, const yaml_mark_t* aliasMark) const;
  static const Node* findKey(Frame& f, const Node* key);

  Limits limits_;
  // Shared with each returned Document, so the nodes outlive the Composer.
  std::shared_ptr<NodePool> nodes_;
  std::vector<Frame> stack_;
  // Maps an anchor name to its node and weight. A later anchor with the same name replaces the
  // earlier one for the aliases that follow it.
  std::unordered_map<std::string, Anchored> anchors_;
  const Node* root_ = nullptr;
};

Node* Composer::newNode(Kind kind, const yaml_mark_t& m, const yaml_char_t* anchor) {
  Node& n = nodes_->make();
  n.kind = kind;
  n.line = static_cast<int>(m.line) + 1;
  n.column = static_cast<int>(m.column) + 1;
  if (anchor) n.anchor = reinterpret_cast<const char*>(anchor);
  return &n;
}

nimb::Status Composer::checkWeight(const Weight& w, const Node* n,
                                   const yaml_mark_t* aliasMark) const {
  // Both budgets are checked on every attach. A bomb is therefore refused when the first frame
  // crosses a budget, not after the tree is built.
  if (w.nodes <= limits_.maxNodes && w.bytes <= limits_.maxExpandedBytes) return {};
  // An alias is blamed at its own mark, because the anchored node may stand much earlier in the
  // text.
  std::string where = aliasMark ? at(*aliasMark) : n->position();
  if (w.nodes > limits_.maxNodes)
    return errorf("{}: document has more than {} nodes once aliases are expanded", where,
                  limits_.maxNodes);
  return errorf("{}: document has more than {} bytes of text once aliases are expanded", where,
                limits_.maxExpandedBytes);
}

nimb::Status Composer::attach(const Node* n, Weight weight, const yaml_mark_t* aliasMark) {
  // The first node completed while no frame is open becomes the document root.
  if (stack_.empty()) {
    root_ = n;
    return {};
  }
  Frame& f = stack_.back();
  // The weight is added and checked before the node is linked, so a child that tips its parent
  // over a budget is never attached.
  f.weight.nodes += weight.nodes;
  f.weight.bytes += weight.bytes;
  NIMB_TRY(checkWeight(f.weight, n, aliasMark));
  // A mapping's children alternate key and value. Only scalar keys are checked for repeats, and
  // only by text, so an alias used as a key counts as its anchored scalar's text.
  if (f.node->kind == Kind::Mapping) {
    if (!f.pendingKey) {
      if (n->kind == Kind::Scalar) {
        if (const Node* prior = findKey(f, n))
          return errorf("{}: mapping key {} already defined at {}", n->position(),
                        quote(n->value), prior->position());
      }
      f.pendingKey = n;
    } else {
      // The value completes the pair, so the next child is a key again.
      f.pendingKey = nullptr;
    }
  }
  f.node->children.push_back(n);
  return {};
}

// The earlier scalar key equal to key, or nullptr; records key. Most
// mappings are small, and a scan of them costs less than hashing.
const Node* Composer::findKey(Frame& f, const Node* key) {
  constexpr size_t kScanLimit = 32;  // children: keys and values
  const std::vector<const Node*>& kids = f.node->children;
  if (kids.size() < kScanLimit) {
    for (size_t i = 0; i < kids.size(); i += 2)
      if (kids[i]->kind == Kind::Scalar && kids[i]->value == key->value) return kids[i];
    return nullptr;
  }
  // The index is built from all earlier scalar keys the first time the mapping reaches kScanLimit
  // children, and it then stays in the frame. Its string_view keys point into pooled node text,
  // which never moves. For example, after 16 keys and 16 values (32 children), the 17th key builds
  // the index.
  if (f.keys.empty()) {
    for (size_t i = 0; i < kids.size(); i += 2)
      if (kids[i]->kind == Kind::Scalar) f.keys.emplace(kids[i]->value, kids[i]);
  }
  // A single emplace both records the new key and finds an equal earlier key.
  auto [it, fresh] = f.keys.emplace(key->value, key);
  return fresh ? nullptr : it->second;
}

nimb::Status Composer::scalar(const yaml_event_t& ev) {
  const auto& s = ev.data.scalar;
  Node* n = newNode(Kind::Scalar, ev.start_mark, s.anchor);
  n->style = scalarStyle(s.style);
  // The value is copied with its length, so embedded NUL bytes are kept.
  n->value.assign(reinterpret_cast<const char*>(s.value), s.length);
  // An explicit tag wins. An untagged plain scalar is resolved by the core schema. An untagged
  // quoted, literal or folded scalar is text, so '42' stays !!str.
  if (s.tag)
    n->tag = shortTag(s.tag);
  else if (n->style == Style::Plain)
    n->tag = resolvePlain(n->value);
  else
    n->tag = "!!str";
  // A scalar weighs one node plus the bytes of its text.
  Weight w{1, n->value.size()};
  // A scalar is complete at once, so its anchor is usable by the very next alias.
  if (!n->anchor.empty()) anchors_[n->anchor] = {n, w};
  return attach(n, w);
}

nimb::Status Composer::open(const yaml_event_t& ev, Kind kind) {
  // Depth counts open collections. With maxDepth 512, the 513th nested opening fails before its
  // node is made.
  if (static_cast<int>(stack_.size()) >= limits_.maxDepth)
    return errorf("{}: nesting is deeper than {} levels", at(ev.start_mark), limits_.maxDepth);
  bool seq = kind == Kind::Sequence;
  const yaml_char_t* anchor = seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
  const yaml_char_t* tag = seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag;
  bool flow = seq ? ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                  : ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
  Node* n = newNode(kind, ev.start_mark, anchor);
  n->style = flow ? Style::Flow : Style::Block;
  // A missing tag or the non-specific "!" resolves by kind, so ! [1] is !!seq. Any other tag, such
  // as !!set, is kept in short form.
  bool nonSpecific = !tag || std::string_view(reinterpret_cast<const char*>(tag)) == "!";
  n->tag = nonSpecific ? (seq ? "!!seq" : "!!map") : shortTag(tag);
  // The empty Weight starts at one node and zero bytes, which counts the collection itself.
  stack_.push_back(Frame{n, {}, {}, nullptr});
  return {};
}

// An anchor names its node only once the node is complete, so an alias
// inside its own anchored node is unknown rather than a cycle.
nimb::Status Composer::close() {
  // The frame is moved out before popping, so its weight survives. That total becomes the anchored
  // weight and is then added to the parent.
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  if (!f.node->anchor.empty()) anchors_[f.node->anchor] = {f.node, f.weight};
  return attach(f.node, f.weight);
}

nimb::Status Composer::alias(const yaml_event_t& ev) {
  std::string name = reinterpret_cast<const char*>(ev.data.alias.anchor);
  auto it = anchors_.find(name);
  if (it == anchors_.end())
    return errorf("{}: unknown anchor {} referenced", at(ev.start_mark), quote(name));
  // The anchored subtree alone is checked first, so an oversized anchor is blamed at the alias.
  // attach then adds the whole weight to the parent, counting each alias as a full copy.
  NIMB_TRY(checkWeight(it->second.weight, it->second.node, &ev.start_mark));
  return attach(it->second.node, it->second.weight, &ev.start_mark);
}

nimb::Expected<Document> Composer::run(std::string_view text) {
  // The size is checked before libyaml sees any byte, so an oversized text costs no parsing.
  if (text.size() > limits_.maxBytes)
    return errorf("document is too large ({} bytes; the limit is {})", text.size(),
                  limits_.maxBytes);
  Parser p;
  yaml_parser_set_input_string(&p.p, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  bool inDocument = false;
  while (true) {
    // A failed parse is reported with libyaml's problem text and its position.
    if (!p.next()) return p.error(text);
    const yaml_event_t& ev = p.ev;
    nimb::Status st;
    switch (ev.type) {
      // Reaching the stream end before any root means there was no content at all, as in an empty
      // or comment-only text.
      case YAML_STREAM_END_EVENT: return errorf("document is empty");
      case YAML_DOCUMENT_START_EVENT: inDocument = true; break;
      case YAML_DOCUMENT_END_EVENT: break;
      case YAML_SCALAR_EVENT: st = scalar(ev); break;
      case YAML_SEQUENCE_START_EVENT: st = open(ev, Kind::Sequence); break;
      case YAML_MAPPING_START_EVENT: st = open(ev, Kind::Mapping); break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: st = close(); break;
      case YAML_ALIAS_EVENT: st = alias(ev); break;
      default: break;
    }
    NIMB_TRY(st);
    // The loop stops as soon as the first document's root is complete. Later documents, even
    // broken ones, are never parsed.
    if (inDocument && root_ && stack_.empty()) break;  // only the first document
  }
  const Node& r = *root_;
  // A bare "---" yields one empty plain scalar resolved to !!null, which also counts as empty. An
  // explicit ~ or '' is accepted, because its text or its style differs.
  if (r.kind == Kind::Scalar && r.style == Style::Plain && r.value.empty() && r.tag == "!!null")
    return errorf("document is empty");
  Document d;
  // The Document takes a share of the pool, so nodes stay alive after the Composer is gone.
  d.nodes_ = nodes_;
  d.root_ = root_;
  return d;
}

nimb::Expected<Document> parse(std::string_view text, const Limits& limits) {
  Composer c(limits);
  return c.run(text);
}

// Only key positions are scanned, and the i + 1 bound skips a trailing key that has no value.
// Matching is by scalar text, so a key written 'k' and a key written k both match "k".
const Node* lookup(const Node& mapping, std::string_view key) {
  if (mapping.kind != Kind::Mapping) return nullptr;
  for (size_t i = 0; i + 1 < mapping.children.size(); i += 2)
    if (mapping.children[i]->kind == Kind::Scalar && mapping.children[i]->value == key)
      return mapping.children[i + 1];
  return nullptr;
}

}  // namespace nimb::workflows::yaml
