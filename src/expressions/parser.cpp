#include "expressions/parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "expressions/text.h"
#include "support/quote.h"

namespace nimb::expressions {
namespace {

Error tooDeep() { return errorf("expression nested too deeply"); }

Error unexpected(const token& t) {
  return errorf("unexpected token {} in expression", quote(t.text));
}

bool isPunct(const token& t, std::string_view p) {
  return t.kind == tokKind::tokPunct && t.text == p;
}

// Sets the node's height from its children; fails past the depth bound.
template <typename N>
Result<nodePtr> finish(std::unique_ptr<N> n, std::initializer_list<const node*> kids) {
  int h = 0;
  for (const node* k : kids) h = std::max(h, k->height);
  n->height = h + 1;
  if (n->height > kMaxDepth) return tooDeep();
  return nodePtr(std::move(n));
}

nodePtr literal(Value v) {
  auto n = std::make_unique<literalNode>();
  n->value = std::move(v);
  return n;
}

// Counts one level of parser recursion for as long as it lives.
struct depthGuard {
  int& depth;
  explicit depthGuard(int& d) : depth(++d) {}
  ~depthGuard() { --depth; }
  bool tooDeep() const { return depth > kMaxDepth; }
};

std::optional<uint64_t> readUnsigned(std::string_view digits, int base) {
  uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

int precedence(std::string_view op) {
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=")
    return 3;
  return 0;
}

Result<double> parseNumberLiteral(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  std::optional<double> v;
  bool prefixed = text.size() >= 3 && text[0] == '0';
  if (prefixed && (text[1] == 'x' || text[1] == 'X')) {
    if (auto u = readUnsigned(text.substr(2), 16)) v = static_cast<double>(*u);
  } else if (prefixed && (text[1] == 'o' || text[1] == 'O')) {
    if (auto u = readUnsigned(text.substr(2), 8)) v = static_cast<double>(*u);
  } else {
    v = readFloat(text);
  }
  if (!v) return errorf("invalid number");
  return neg ? -*v : *v;
}

const token& parser::peek() {
  if (!looked) {
    Result<token> t = lex.next();
    if (t.ok()) {
      buf = std::move(*t);
    } else {
      if (!err) err = t.error();
      buf = token{};
    }
    looked = true;
  }
  return buf;
}

token parser::take() {
  peek();
  looked = false;
  return std::move(buf);
}

Result<nodePtr> parser::parseExpression() { return parseBinary(0); }

Result<nodePtr> parser::parseBinary(int minLevel) {
  Result<nodePtr> left = parseUnary();
  if (!left.ok()) return left;
  for (;;) {
    const token& t = peek();
    int level = t.kind == tokKind::tokOp ? precedence(t.text) : 0;
    if (level == 0 || level < minLevel) return left;
    auto n = std::make_unique<binaryNode>();
    n->op = take().text;
    Result<nodePtr> right = parseBinary(level + 1);
    if (!right.ok()) return right;
    n->left = std::move(*left);
    n->right = std::move(*right);
    const node* l = n->left.get();
    const node* r = n->right.get();
    left = finish(std::move(n), {l, r});
    if (!left.ok()) return left;
  }
}

Result<nodePtr> parser::parseUnary() {
  depthGuard g(depth);
  if (g.tooDeep()) return tooDeep();
  const token& t = peek();
  if (t.kind == tokKind::tokOp && t.text == "!") {
    take();
    Result<nodePtr> inner = parseUnary();
    if (!inner.ok()) return inner;
    auto n = std::make_unique<notNode>();
    n->inner = std::move(*inner);
    const node* i = n->inner.get();
    return finish(std::move(n), {i});
  }
  Result<nodePtr> primary = parsePrimary();
  if (!primary.ok()) return primary;
  return parsePostfix(std::move(*primary));
}

Result<nodePtr> parser::parsePostfix(nodePtr n) {
  for (;;) {
    const token& t = peek();
    if (isPunct(t, ".")) {
      take();
      token name = take();
      Result<nodePtr> next = tooDeep();
      if (name.kind == tokKind::tokIdent) {
        auto a = std::make_unique<accessNode>();
        a->base = std::move(n);
        a->key = literal(Value(std::move(name.text)));
        const node* b = a->base.get();
        next = finish(std::move(a), {b});
      } else if (isPunct(name, "*")) {
        auto s = std::make_unique<starNode>();
        s->base = std::move(n);
        const node* b = s->base.get();
        next = finish(std::move(s), {b});
      } else {
        return errorf("expected property name after '.'");
      }
      if (!next.ok()) return next;
      n = std::move(*next);
    } else if (isPunct(t, "[")) {
      take();
      Result<nodePtr> key = parseExpression();
      if (!key.ok()) return key;
      if (!isPunct(take(), "]")) return errorf("expected ']' in index access");
      auto a = std::make_unique<accessNode>();
      a->base = std::move(n);
      a->key = std::move(*key);
      const node* b = a->base.get();
      const node* k = a->key.get();
      Result<nodePtr> next = finish(std::move(a), {b, k});
      if (!next.ok()) return next;
      n = std::move(*next);
    } else {
      return n;
    }
  }
}

Result<nodePtr> parser::parsePrimary() {
  token t = take();
  switch (t.kind) {
    case tokKind::tokIdent: {
      if (t.text == "NaN") return literal(std::numeric_limits<double>::quiet_NaN());
      if (t.text == "null") return literal(Value());
      if (t.text == "true") return literal(true);
      if (t.text == "false") return literal(false);
      if (t.text == "Infinity") return literal(std::numeric_limits<double>::infinity());
      if (!isPunct(peek(), "(")) {
        auto n = std::make_unique<identNode>();
        n->path = std::move(t.text);
        return nodePtr(std::move(n));
      }
      take();
      auto call = std::make_unique<callNode>();
      call->name = std::move(t.text);
      int h = 0;
      if (!isPunct(peek(), ")")) {
        for (;;) {
          Result<nodePtr> arg = parseExpression();
          if (!arg.ok()) return arg;
          h = std::max(h, (*arg)->height);
          call->args.push_back(std::move(*arg));
          if (!isPunct(peek(), ",")) break;
          take();
        }
      }
      if (!isPunct(take(), ")"))
        return errorf("expected ')' after arguments to {}", call->name);
      call->height = h + 1;
      if (call->height > kMaxDepth) return tooDeep();
      return nodePtr(std::move(call));
    }
    case tokKind::tokNumber: {
      Result<double> v = parseNumberLiteral(t.text);
      if (!v.ok()) return errorf("invalid number {}", quote(t.text));
      return literal(*v);
    }
    case tokKind::tokString:
      return literal(Value(std::move(t.text)));
    case tokKind::tokPunct:
      if (t.text == "(") {
        Result<nodePtr> inner = parseExpression();
        if (!inner.ok()) return inner;
        if (!isPunct(take(), ")")) return errorf("expected ')'");
        return inner;
      }
      return unexpected(t);
    default:
      return unexpected(t);
  }
}

Result<parser> newParser(std::string_view body) {
  if (trimSpace(body).empty()) return errorf("empty expression");
  parser p;
  p.lex.s = body;
  return p;
}

Result<nodePtr> parseBody(std::string_view body, leftoverStyle style) {
  Result<parser> p = newParser(body);
  if (!p.ok()) return p.error();
  Result<nodePtr> tree = p->parseExpression();
  if (!tree.ok()) return tree;
  if (p->err) return *p->err;
  const token& t = p->peek();
  if (t.kind != tokKind::tokEOF) {
    if (style == leftoverStyle::bare)
      return errorf("unexpected token {} in expression", t.text);
    return unexpected(t);
  }
  // A lexer error met while looking for the end.
  if (p->err) return *p->err;
  return tree;
}

}  // namespace nimb::expressions
