/*
 * Table-driven tests of Evaluate, Truthy, Stringify, parseNumberValue and Interpolate. Most rows
 * pair an input with the expected show() rendering of the outcome, or with "error: " plus the
 * message. Every expression row is checked against one shared context built by context(). The rows
 * pin down edge cases: loose coercion, case folding, wildcard filtering, number spelling and
 * template scanning.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "expressions/coerce.h"
#include "expressions/expressions.h"
#include "testsupport/expression_show.h"

namespace nimb::expressions {
namespace {

// body is the bare expression given to Evaluate, with no ${{ }} around it.
struct Row {
  const char* body;
  const char* want;  // show() of Evaluate's outcome
};

// obj's keys are listed b then a, yet "obj.*" yields [1, 2], so the rows rely on Object iterating
// in key order. items mixes an object with a name, one without, one whose name is null, and a
// scalar, to exercise filtered access. big is 2^53+1, which a double cannot hold exactly, so its
// row shows host integers stay exact.
Object context() {
  return Object{
      {"matrix", Object{{"os", "linux"}, {"node", int64_t{18}}}},
      {"arr", Array{"x", "y"}},
      {"obj", Object{{"b", 2}, {"a", 1}}},
      {"items", Array{Object{{"name", "n1"}}, Object{{"other", 1}},
                      Object{{"name", Value()}}, "scalar"}},
      {"nested", Object{{"k1", Array{1, 2}}, {"k2", Array{3}}}},
      {"big", int64_t{9007199254740993}},
  };
}

// A fresh context is built once per table. Each failure message carries the body that failed.
void check(const std::vector<Row>& rows) {
  const Object ctx = context();
  for (const Row& r : rows) EXPECT_EQ(show(Evaluate(r.body, ctx)), r.want) << r.body;
}

// Property lookup is case-sensitive ("matrix.OS" is null). Index keys must be whole non-negative
// decimals. "arr[arr.*]" fails because the array key stringifies to "Array".
TEST(Evaluate, AccessAndWildcard) {
  check({
      {"matrix.os", "'linux'"},
      {"matrix.OS", "null"},
      {"matrix['os']", "'linux'"},
      {"matrix.node", "18"},
      {"big", "9007199254740993"},  // host integers print all their digits
      {"nosuch.x", "null"},
      {"arr[1]", "'y'"},
      {"arr['1']", "'y'"},
      {"arr['+1']", "'y'"},
      {"arr[1.5]", "null"},
      {"arr[-1]", "null"},
      {"arr[5]", "null"},
      {"arr[' 1']", "null"},
      {"arr.length", "null"},
      {"obj[true]", "null"},
      {"'str'[0]", "null"},
      {"obj.*", "[1, 2]"},  // values in key order
      {"obj.*.name", "[]"},
      {"items.*.name", "['n1', null]"},  // only items that have the key
      {"items.*['name']", "['n1', null]"},
      {"nested.*.*", "[1, 2, 3]"},
      {"nested.*[0]", "[1, 3]"},
      {"'x'.*", "[]"},
      {"matrix.os.*", "[]"},
      {"arr[arr.*]", "null"},  // the key is the plain array: text Array
      {"obj.*[0]", "[]"},
  });
}

// && and || yield an operand, not a bool: "'' && 5" gives ''. "!obj.*" is false because any array
// is truthy. "!'0'" is true because "0" is falsy.
TEST(Evaluate, LogicalOperatorsReturnOperands) {
  check({
      {"'abc' && 5", "5"},
      {"'' && 5", "''"},
      {"null || 'x'", "'x'"},
      {"0 || ''", "''"},
      {"false || unknownfn()", "error: unknown function \"unknownfn\""},
      {"true || unknownfn()", "true"},
      {"false && unknownfn()", "false"},
      {"obj.* || 1", "[1, 2]"},
      {"!obj.*", "false"},
      {"!'0'", "true"},
      {"!'0.0'", "true"},
      {"!'a'", "false"},
      {"!NaN", "false"},
      {"!nosuch", "true"},
  });
}

// Equality coerces across kinds (null == 0, true == 1) and compares strings case-insensitively
// with Unicode simple folding. The rows show that arrays and objects never compare equal, even to
// themselves. Two strings order as text, but a number against a string orders numerically.
TEST(Evaluate, ComparisonWithCoercion) {
  check({
      {"1 == '1'", "true"},
      {"'0x10' == 16", "true"},
      {"' 1e2 ' == 100", "true"},
      {"true == 1", "true"},
      {"null == 0", "true"},
      {"null == false", "true"},
      {"'' == null", "true"},
      {"'ABC' == 'abc'", "true"},
      {"'STRASSE' == 'strasse'", "true"},
      {"'\u00c9t\u00e9' == '\u00e9T\u00c9'", "true"},
      // Dotless i and dotted capital I have no simple case folding.
      {"'\u0131' == 'I'", "false"},
      {"'\u0130' == 'i'", "false"},
      {"'\u0131' != 'i'", "true"},
      {"'\u0130' == '\u0130'", "true"},
      {"'\u017f' == 'S'", "true"},
      {"'abc' == 0", "false"},
      {"'a' == null", "false"},
      {"true == 'true'", "false"},
      {"NaN == NaN", "false"},
      {"-0 == 0", "true"},
      {"null == null", "true"},
      {"fromJSON('[1]') == fromJSON('[1]')", "false"},
      {"arr == arr", "false"},
      {"obj != obj", "true"},
      {"'b' > 'A'", "true"},
      {"true > false", "true"},
      {"null <= null", "false"},
      {"1 < 'x'", "false"},
      {"1 >= 'x'", "false"},
      {"2 >= '2'", "true"},
      {"'10' < '9'", "true"},  // strings compare as text
      {"10 < '9'", "false"},   // a number against a string compares numbers
      {"matrix.node == 18", "true"},
      {"'0x100000000' == 4294967296", "false"},  // string hex limited to 32 bits
      {"0x100000000 == 4294967296", "true"},
      {"'0xFFFFFFFF' == 4294967295", "true"},
      {"'0o17' == 15", "true"},
      {"'Infinity' == Infinity", "true"},
      {"' -Infinity ' == -Infinity", "true"},
      {"'1e400' == Infinity", "false"},
      {"'.5' == 0.5", "true"},
      {"'1.' == 1", "true"},
      {"'+3e2' == 300", "true"},
      {"'\u00a012\u3000' == 12", "true"},
      {"'1_000' == 1000", "false"},
  });
}

// A string is falsy when empty or when it reads as a zero number ("0", "-0", "0e5"). A leading
// space makes " 0" truthy. Per these rows, a NaN double is truthy and so are empty containers.
TEST(Values, Truthy) {
  struct {
    Value v;
    bool want;
  } rows[] = {
      {Value(), false},          {false, false},        {true, true},
      {0.0, false},              {-0.0, false},         {int64_t{0}, false},
      {int64_t{-3}, true},       {std::nan(""), true},  {0.5, true},
      {"", false},               {"0", false},          {"0.0", false},
      {"-0", false},             {"0e5", false},        {"NaN", true},
      {" 0", true},              {"false", true},       {"abc", true},
      {Array{}, true},           {Object{}, true},
  };
  for (const auto& r : rows) EXPECT_EQ(Truthy(r.v), r.want) << show(r.v);
}

// Doubles print as plain decimals with no exponent, even at 1e21. Infinities print as "+Inf" and
// "-Inf", and containers print as "Array" and "Object".
TEST(Values, Stringify) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    Value v;
    const char* want;
  } rows[] = {
      {Value(), ""},
      {true, "true"},
      {3.0, "3"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {123456789.125, "123456789.125"},
      {1.0 / 3, "0.3333333333333333"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {int64_t{-42}, "-42"},
      {"text", "text"},
      {Array{1}, "Array"},
      {Object{}, "Object"},
  };
  for (const auto& r : rows) EXPECT_EQ(Stringify(r.v), r.want);
  // 5e-324 is "0." followed by 323 zeros and a 5: 2 + 323 + 1 = 326 characters.
  EXPECT_EQ(Stringify(5e-324).size(), 326u);  // the smallest float, no exponent
  // Whole floats print their shortest digits padded with zeros, not their
  // exact binary value (99999999999999991611392 for 1e23).
  EXPECT_EQ(Stringify(1e23), "1" + std::string(23, '0'));
  EXPECT_EQ(Stringify(-1e23), "-1" + std::string(23, '0'));
  EXPECT_EQ(Stringify(std::numeric_limits<double>::max()),
            "17976931348623157" + std::string(292, '0'));
}

// Empty or all-space text reads as 0. The 0x and 0o prefixes take no sign. Lowercase "infinity"
// and a bare exponent like "1e" read as NaN.
TEST(Values, ParseNumberValue) {
  EXPECT_EQ(parseNumberValue(""), 0);
  EXPECT_EQ(parseNumberValue("  "), 0);
  EXPECT_EQ(parseNumberValue(" 12 "), 12);
  EXPECT_EQ(parseNumberValue("0x1f"), 31);
  EXPECT_EQ(parseNumberValue("0o777"), 511);
  EXPECT_TRUE(std::isnan(parseNumberValue("0x")));
  EXPECT_TRUE(std::isnan(parseNumberValue("0x1G")));
  EXPECT_TRUE(std::isnan(parseNumberValue("0o8")));
  EXPECT_TRUE(std::isnan(parseNumberValue("-0x1")));
  EXPECT_TRUE(std::isnan(parseNumberValue("infinity")));
  EXPECT_TRUE(std::isnan(parseNumberValue("1e")));
}

// Each ${{ }} is replaced by its stringified result. A "}}" inside a string literal does not end
// the expression, and lone "$" or "{{" text passes through, as "$${{ 1 }}{{" → "$1{{" shows.
TEST(Interpolate, Templates) {
  const Object ctx = context();
  struct {
    const char* tmpl;
    const char* want;  // the text, or "error: " + message
  } rows[] = {
      {"plain", "plain"},
      {"x}}", "x}}"},
      {"${{ 1e21 }}", "1000000000000000000000"},
      {"${{ -0 }}", "-0"},
      {"${{ 0.1 }}", "0.1"},
      {"${{ 1/0 }}", "error: unexpected character \"/\" in expression"},
      {"a ${{ 'x}}y' }} b", "a x}}y b"},
      {"a ${{ \"it's\" }} b", "a it's b"},
      {"${{ }}", "error: empty expression"},
      {"${{ a", "error: unterminated expression in \"${{ a\""},
      {"${{ 'it\\'s' }}", "error: unterminated expression in \"${{ 'it\\\\'s' }}\""},
      {"${{ matrix.os }}-${{ matrix.node }}${{ nosuch }}!", "linux-18!"},
      {"${{ arr }} ${{ obj }}", "Array Object"},
      {"$${{ 1 }}{{", "$1{{"},
      {"${{ a b }}", "error: unexpected token \"b\" in expression"},
  };
  for (const auto& r : rows) {
    Expected<std::string> out = Interpolate(r.tmpl, ctx);
    EXPECT_EQ(out.ok() ? *out : "error: " + out.error().text, r.want) << r.tmpl;
  }
}

// A template with no expression is moved through untouched; the pointer check shows the same
// buffer comes back.
TEST(Interpolate, TextWithoutExpressionIsHandedBack) {
  std::string tmpl(1000, 'x');
  const char* data = tmpl.data();
  Expected<std::string> out = Interpolate(std::move(tmpl), {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->data(), data);  // the same buffer: nothing copied
}

// A wildcard result leaves Evaluate as a plain array. Comparing show() output with a freshly built
// context shows evaluation did not modify the context.
TEST(Evaluate, ResultIsNeverAFilteredArrayAndContextUntouched) {
  const Object ctx = context();
  Expected<Value> v = Evaluate("obj.*", ctx);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->isArray());
  EXPECT_EQ(show(Value(ctx)), show(Value(context())));
}

}  // namespace
}  // namespace nimb::expressions
