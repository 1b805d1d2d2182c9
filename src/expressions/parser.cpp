/*
 * Builds the syntax tree by recursive descent over the lexer's tokens, with one token of lookahead
 * held in buf. parseBinary resolves precedence, parseUnary handles '!' and counts nesting depth,
 * parsePostfix gathers property, index and wildcard steps into one pathNode, and parsePrimary
 * reads literals, identifiers, calls and parentheses. A lexer failure is recorded in err and shows
 * up as an end-of-input token. Callers must check err after parsing, as parseBody does.
 */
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

nodePtr literal(Value v) {
  auto n = std::make_unique<literalNode>();
  n->value = std::move(v);
  return n;
}

// Counts one level of parser recursion for as long as it lives.
struct depthGuard {
  // The depth rises on construction and falls on destruction, so every return path restores it.
  // Only parseUnary holds a guard, so each nested operand costs one level while flat chains cost
  // none.
  int& depth;
  explicit depthGuard(int& d) : depth(++d) {}
  ~depthGuard() { --depth; }
  bool tooDeep() const { return depth > kMaxDepth; }
};

// Every character must be a digit of the base. An empty string or a value past uint64 gives
// nullopt.
std::optional<uint64_t> readUnsigned(std::string_view digits, int base) {
  uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

// 0 means the token is not a binary operator, which ends a chain.
int precedence(std::string_view op) {
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=")
    return 3;
  return 0;
}

Expected<double> parseNumberLiteral(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  std::optional<double> v;
  // A prefix needs at least three characters, so "0x" alone goes to readFloat. "-0x1f" parses here
  // as -31, because the sign was removed first.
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

// Only the first lexer error is kept. A failed token is replaced by end of input, so parsing winds
// down instead of reading past the fault.
const token& parser::peek() {
  if (!looked) {
    Expected<token> t = lex.next();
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

// The buffered token is moved out and looked is cleared, so the next peek lexes a fresh token.
token parser::take() {
  peek();
  looked = false;
  return std::move(buf);
}

Expected<nodePtr> parser::parseExpression() { return parseBinary(0); }

// Each right operand is parsed at level + 1, so operators of equal or falling level join one flat
// chain. "a && b || c" becomes a [(&&, b), (||, c)], which evaluates left to right as (a && b) ||
// c. A higher operator on the right nests instead: in "a || b && c" the right operand is the node
// for "b && c".
Expected<nodePtr> parser::parseBinary(int minLevel) {
  Expected<nodePtr> left = parseUnary();
  NIMB_TRY(left);
  std::unique_ptr<binaryNode> chain;
  for (;;) {
    const token& t = peek();
    int level = t.kind == tokKind::tokOp ? precedence(t.text) : 0;
    if (level == 0 || level < minLevel) break;
    std::string op = take().text;
    Expected<nodePtr> right = parseBinary(level + 1);
    NIMB_TRY(right);
    if (!chain) {
      chain = std::make_unique<binaryNode>();
      chain->first = std::move(*left);
    }
    chain->rest.push_back({std::move(op), std::move(*right)});
  }
  if (!chain) return left;
  return nodePtr(std::move(chain));
}

Expected<nodePtr> parser::parseUnary() {
  depthGuard g(depth);
  if (g.tooDeep()) return tooDeep();
  const token& t = peek();
  if (t.kind == tokKind::tokOp && t.text == "!") {
    take();
    Expected<nodePtr> inner = parseUnary();
    NIMB_TRY(inner);
    auto n = std::make_unique<notNode>();
    n->inner = std::move(*inner);
    return nodePtr(std::move(n));
  }
  Expected<nodePtr> primary = parsePrimary();
  NIMB_TRY(primary);
  return parsePostfix(std::move(*primary));
}

// ".name" becomes a literal string key, ".*" a step with no key, and "[expr]" any full expression
// as the key. A dot followed by anything else is an error.
Expected<nodePtr> parser::parsePostfix(nodePtr n) {
  std::unique_ptr<pathNode> path;
  for (;;) {
    const token& t = peek();
    pathNode::step s;
    if (isPunct(t, ".")) {
      take();
      token name = take();
      if (name.kind == tokKind::tokIdent) {
        s.key = literal(Value(std::move(name.text)));
      } else if (!isPunct(name, "*")) {
        return errorf("expected property name after '.'");
      }
    } else if (isPunct(t, "[")) {
      take();
      Expected<nodePtr> key = parseExpression();
      NIMB_TRY(key);
      if (!isPunct(take(), "]")) return errorf("expected ']' in index access");
      s.key = std::move(*key);
    } else {
      break;
    }
    if (!path) {
      path = std::make_unique<pathNode>();
      path->base = std::move(n);
    }
    path->steps.push_back(std::move(s));
  }
  if (!path) return n;
  return nodePtr(std::move(path));
}

Expected<nodePtr> parser::parsePrimary() {
  token t = take();
  switch (t.kind) {
    case tokKind::tokIdent: {
      // These keywords are checked before lookup and are case-sensitive, so "nan" or "True" are
      // ordinary identifiers.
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
      // An identifier directly followed by '(' is a call. Arguments are full expressions separated
      // by commas, and "f()" has none.
      take();
      auto call = std::make_unique<callNode>();
      call->name = std::move(t.text);
      if (!isPunct(peek(), ")")) {
        for (;;) {
          Expected<nodePtr> arg = parseExpression();
          NIMB_TRY(arg);
          call->args.push_back(std::move(*arg));
          if (!isPunct(peek(), ",")) break;
          take();
        }
      }
      if (!isPunct(take(), ")"))
        return errorf("expected ')' after arguments to {}", call->name);
      return nodePtr(std::move(call));
    }
    case tokKind::tokNumber: {
      Expected<double> v = parseNumberLiteral(t.text);
      if (!v.ok()) return errorf("invalid number {}", quote(t.text));
      return literal(*v);
    }
    case tokKind::tokString:
      return literal(Value(std::move(t.text)));
    case tokKind::tokPunct:
      if (t.text == "(") {
        Expected<nodePtr> inner = parseExpression();
        NIMB_TRY(inner);
        if (!isPunct(take(), ")")) return errorf("expected ')'");
        return inner;
      }
      return unexpected(t);
    default:
      // A lexer failure shows as the end of input; its own message names
      // the character found.
      if (t.kind == tokKind::tokEOF && err) return *err;
      return unexpected(t);
  }
}

Expected<parser> newParser(std::string_view body) {
  // A body of only whitespace is refused before any lexing.
  if (trimSpace(body).empty()) return errorf("empty expression");
  parser p;
  p.lex.s = body;
  return p;
}

Expected<nodePtr> parseBody(std::string_view body, leftoverStyle style) {
  Expected<parser> p = newParser(body);
  NIMB_TRY(p);
  Expected<nodePtr> tree = p->parseExpression();
  NIMB_TRY(tree);
  // A lexer error may have been turned into end of input partway through, even though the tree
  // parsed.
  if (p->err) return *p->err;
  const token& t = p->peek();
  if (t.kind != tokKind::tokEOF) {
    // The bare style reports the leftover token's text without quotes.
    if (style == leftoverStyle::bare)
      return errorf("unexpected token {} in expression", t.text);
    return unexpected(t);
  }
  // A lexer error met while looking for the end.
  if (p->err) return *p->err;
  return tree;
}

}  // namespace nimb::expressions
