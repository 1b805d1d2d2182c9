/*
 * Tests the expression parser through the public Evaluate and Validate calls, comparing each
 * outcome, rendered by show(), with an exact expected string. Table-driven cases cover bodies that
 * fail to parse and their messages, literal forms and operator grouping, and keywords used as
 * property names. Further tests build very long inputs in loops to check two things: nesting
 * deeper than kMaxDepth is refused with a message, and flat chains of operators or accesses never
 * count toward that bound.
 */
#include <gtest/gtest.h>

#include "expressions/expressions.h"
#include "expressions/nodes.h"
#include "testsupport/expression_show.h"
#include "support/quote.h"

namespace nimb::expressions {
namespace {

// One table case: the body is evaluated with an empty context, and show() of the result must equal
// want character for character.
struct Row {
  const char* body;
  const char* want;  // Evaluate's outcome through show()
};

// Bodies that do not parse, with Evaluate's exact message.
TEST(ParseErrors, Messages) {
  // The expected messages pin down lexing details. In "1 -1" the "-1" is reported as a single
  // leftover token, not as a minus. End of input after "a ==" or "!" is reported as the empty
  // token "". Since '=', '&' and '/' appear as unexpected characters, none of them starts an
  // operator here. "1e400" overflows and is an invalid number, while "1e-400" in the literal table
  // reads as 0.
  const Row rows[] = {
      {"", "error: empty expression"},
      {" \t\n\u00a0 ", "error: empty expression"},
      {"a.1", "error: unexpected token \".1\" in expression"},
      {"1 -1", "error: unexpected token \"-1\" in expression"},
      // A lexer error where an operand is due names the character found.
      {"-Inf", "error: unexpected character \"-\" in expression"},
      {"1 == -Inf", "error: unexpected character \"-\" in expression"},
      {"--1", "error: unexpected character \"-\" in expression"},
      {"a -Inf", "error: unexpected character \"-\" in expression"},
      {"0b1", "error: unexpected token \"b1\" in expression"},
      {"1.2.3", "error: unexpected token \".3\" in expression"},
      {"a ==", "error: unexpected token \"\" in expression"},
      {"!", "error: unexpected token \"\" in expression"},
      {"a = b", "error: unexpected character \"=\" in expression"},
      {"a == = b", "error: unexpected character \"=\" in expression"},
      {"a & b", "error: unexpected character \"&\" in expression"},
      {"$x", "error: unexpected character \"$\" in expression"},
      {"a $", "error: unexpected character \"$\" in expression"},
      {"a \x85", "error: unexpected character \"\\u0085\" in expression"},
      {"f(a,)", "error: unexpected token \")\" in expression"},
      {"f(a", "error: expected ')' after arguments to f"},
      {"true()", "error: unexpected token \"(\" in expression"},
      {"a[0", "error: expected ']' in index access"},
      {"a.", "error: expected property name after '.'"},
      {"a.'x'", "error: expected property name after '.'"},
      {"(a", "error: expected ')'"},
      {"'abc", "error: unterminated string literal"},
      {"a == 'abc", "error: unterminated string literal"},
      {"a 'abc", "error: unterminated string literal"},
      {"1e400", "error: invalid number \"1e400\""},
      {"0x10000000000000000", "error: invalid number \"0x10000000000000000\""},
      {"1/0", "error: unexpected character \"/\" in expression"},
      {"a b", "error: unexpected token \"b\" in expression"},
  };
  // Streaming r.body into the assertion names the failing body in the test output, since all rows
  // share one loop.
  for (const Row& r : rows) EXPECT_EQ(show(Evaluate(r.body, {})), r.want) << r.body;
}

// A byte above 0x7f is shown as the character of that code.
TEST(ParseErrors, HighByteShownAsLatin1Character) {
  // A lone 0xe9 byte is not valid UTF-8. The message still names U+00E9, the character whose code
  // equals the byte, and quote() builds the same quoting the message uses.
  EXPECT_EQ(show(Evaluate("a \xe9", {})),
            "error: unexpected character " + quote("\u00e9") + " in expression");
}

TEST(ParseErrors, ValidateShowsLeftoverTokenBare) {
  Status s = Validate("a b");
  ASSERT_FALSE(s.ok());
  // Validate reports a leftover token without quotes, where Evaluate's table above gives
  // "unexpected token \"b\"" for the same body.
  EXPECT_EQ(s.error().text, "unexpected token b in expression");
  // Every other message is the same for both.
  EXPECT_EQ(Validate("f(a").error().text, "expected ')' after arguments to f");
  EXPECT_EQ(Validate("a = b").error().text, "unexpected character \"=\" in expression");
  // One body that uses paths, the * wildcard, indexing, a call, negation, both logical operators
  // and a string comparison, so most of the grammar is exercised in a single valid case.
  EXPECT_TRUE(Validate("a.b[0].*.c && !success() || x == 'y'").ok());
}

// Literals and the grammar's shape, seen through evaluation.
TEST(Parse, LiteralsAndGrouping) {
  // Worked cases: a doubled quote escapes itself in either quote kind. A backslash before b stays
  // literal, so 'a\b' and 'a\\b' both give a\b. 0x1F is 31 and 0o17 is 15. 0xFFFFFFFFFFFFFFFF
  // rounds to the double 2^64 and prints its shortest digits padded with zeros. "!2 == 1" groups
  // as (!2) == 1, which is false == 1.
  const Row rows[] = {
      {"'it''s'", "'it's'"},
      {"'it\\'s'", "'it's'"},
      {"\"it's\"", "'it's'"},
      {"'a\\b'", "'a\\b'"},
      {"'a\\\\b'", "'a\\b'"},
      {"\"say \"\"hi\"\"\"", "'say \"hi\"'"},
      {"-Infinity", "-Inf"},
      {"+Infinity", "+Inf"},
      {"Infinity", "+Inf"},
      {"NaN", "NaN"},
      {"0x1F", "31"},
      {"-0x10", "-16"},
      {"0o17", "15"},
      {"0XfF", "255"},
      {"1.e5", "100000"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"+3", "3"},
      {"1e-400", "0"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709552000"},
      {"null", "null"},
      {"True", "null"},  // an identifier, not the keyword
      {"f (1) == f(1)", "error: unknown function \"f\""},
      {"true.x", "null"},
      {"'a' == 'a' == true", "true"},  // (a == b) == c
      {"true || false && false", "true"},
      {"!2 == 1", "false"},  // (!2) == 1
      {"!!'x'", "true"},
      {"(((1)))", "1"},
  };
  for (const Row& r : rows) EXPECT_EQ(show(Evaluate(r.body, {})), r.want) << r.body;
}

TEST(Parse, KeywordsAsPropertyNamesAndIdentifiersWithDashes) {
  // The object a has keys spelled like keywords, and the top-level keys "a-1" and "e" test how
  // identifiers are split from numbers and minus signs.
  Object ctx{{"a", Object{{"true", 1}, {"null", 2}, {"NaN", 3}}},
             {"a-1", "dash"}, {"e", "ident"}};
  // Plus is not a binary operator, so the body stops at '+' even though both accesses on their own
  // are valid.
  EXPECT_EQ(show(Evaluate("a.true + a.null", ctx)),
            "error: unexpected character \"+\" in expression");
  EXPECT_EQ(show(Evaluate("a.true", ctx)), "1");
  EXPECT_EQ(show(Evaluate("a.null", ctx)), "2");
  EXPECT_EQ(show(Evaluate("a.NaN", ctx)), "3");
  // "a-1" is read as one identifier that looks up the key "a-1", not as a subtraction.
  EXPECT_EQ(show(Evaluate("a-1", ctx)), "'dash'");
  // "1e" is the number 1 followed by the identifier e.
  EXPECT_EQ(show(Evaluate("1e", ctx)), "error: unexpected token \"e\" in expression");
}

// Deep nesting is refused with a message, never a stack overflow.
TEST(Parse, NestingIsBounded) {
  // 100000 levels of each shape. deepCalls and deepIndex are never closed, yet the depth error is
  // reported instead of a missing ')' or ']'.
  const std::string deepParens = std::string(100000, '(') + "1" + std::string(100000, ')');
  const std::string deepNots = std::string(100000, '!') + "a";
  std::string deepCalls;
  for (int i = 0; i < 100000; i++) deepCalls += "f(";
  std::string deepIndex = "a";
  for (int i = 0; i < 100000; i++) deepIndex += "[a";
  for (const std::string& body : {deepParens, deepNots, deepCalls, deepIndex}) {
    EXPECT_EQ(show(Evaluate(body, {})), "error: expression nested too deeply");
    EXPECT_FALSE(Validate(body).ok());
  }
}

// The bound counts operand levels, the outermost being the first: exactly
// kMaxDepth levels parse and evaluate, one more is refused.
TEST(Parse, NestingBoundAtTheEdge) {
  // Wraps inner in levels-1 copies of open and close, so inner counts as the last level. For
  // example, levels 3 with "(" gives "((1))".
  auto nested = [](int levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    for (int i = 1; i < levels; i++) s += open;
    s += inner;
    for (int i = 1; i < levels; i++) s += close;
    return s;
  };
  struct Shape {
    std::string open, inner, close;
  };
  const Shape shapes[] = {
      {"(", "1", ")"},
      {"!", "a", ""},
      {"format(", "1", ")"},
      {"a[", "0", "]"},
  };
  // a must exist so that the a[ shape resolves to a value. The test checks only that evaluation
  // succeeds.
  Object ctx{{"a", "x"}};
  for (const Shape& sh : shapes) {
    // Exactly kMaxDepth levels must succeed in both Evaluate and Validate, and one level more must
    // fail in both.
    std::string atBound = nested(kMaxDepth, sh.open, sh.inner, sh.close);
    std::string past = nested(kMaxDepth + 1, sh.open, sh.inner, sh.close);
    Expected<Value> ok = Evaluate(atBound, ctx);
    EXPECT_TRUE(ok.ok()) << sh.open << ": " << show(ok);
    EXPECT_TRUE(Validate(atBound).ok()) << sh.open;
    EXPECT_EQ(show(Evaluate(past, ctx)), "error: expression nested too deeply") << sh.open;
    EXPECT_FALSE(Validate(past).ok()) << sh.open;
  }
}

// Chains of operators and accesses are read with a loop and cost no depth,
// however long; they evaluate like the nested form would.
TEST(Parse, LongChainsAreNotNesting) {
  // Every a.x is falsy here, so || falls through to 'last'. This shows that || yields an operand's
  // value rather than a boolean.
  std::string longOr = "a.x";
  for (int i = 0; i < 100000; i++) longOr += " || a.x";
  longOr += " || 'last'";
  std::string longAnd = "a";
  for (int i = 0; i < 100000; i++) longAnd += " && a";
  std::string longPath = "b";
  for (int i = 0; i < 100000; i++) longPath += ".b";
  std::string mixed = "a == a != false";
  for (int i = 0; i < 1000; i++) mixed += " && a.*.b[0] == null || true";
  // b is an empty object, so each step of b.b.b… yields null. a is the string "yes", which &&
  // returns as the last truthy operand.
  Object ctx{{"a", "yes"}, {"b", Object{}}};
  EXPECT_EQ(show(Evaluate(longOr, ctx)), "'last'");
  EXPECT_EQ(show(Evaluate(longAnd, ctx)), "'yes'");
  EXPECT_EQ(show(Evaluate(longPath, ctx)), "null");
  // mixed ends in "|| true", so its value is true whatever the earlier terms give.
  EXPECT_EQ(show(Evaluate(mixed, ctx)), "true");
  for (const std::string& body : {longOr, longAnd, longPath, mixed})
    EXPECT_TRUE(Validate(body).ok());
}

}  // namespace
}  // namespace nimb::expressions
