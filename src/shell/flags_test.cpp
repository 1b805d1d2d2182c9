/*
 * Tests parseFlags, atoi, splitCSV and strarg with table-driven cases and direct expectations. A
 * parse result is dereferenced with * only where success is certain, and error cases check both
 * the message and ErrorKind::Usage.
 */
#include "shell/flags.h"

#include <cstdint>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Opts = std::map<std::string, std::string>;

TEST(ParseFlags, MixesOptionsAndPositionals) {
  Flags f = *parseFlags({"42", "--job", "--step", "--step=3", "-v", "-", "x",
                         "--limit="},
                        {"job", "step", "limit"});
  // "--step" after "--job" is the job's value; "-v" and "-" are positional.
  EXPECT_EQ(f.opts, (Opts{{"job", "--step"}, {"step", "3"}, {"limit", ""}}));
  // The positionals keep their order, and "--step" does not appear because "--job" consumed it as
  // its value.
  EXPECT_THAT(f.args, ElementsAre("42", "-v", "-", "x"));
  // "--limit=" stores an empty value, so has() is true even though get() returns the same "" as
  // for an absent flag.
  EXPECT_TRUE(f.has("limit"));
  EXPECT_FALSE(f.has("follow"));
}

TEST(ParseFlags, LastValueWinsAndValueKeepsEquals) {
  // The value "a" from the separate form is overwritten by the later "=" form, and the value keeps
  // its inner "=".
  Flags f = *parseFlags({"--inputs", "a", "--inputs=b=c"}, {"inputs"});
  EXPECT_EQ(f.get("inputs"), "b=c");
  EXPECT_THAT(f.args, IsEmpty());
}

TEST(ParseFlags, MalformedOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // "--" and "--=x" both produce an empty flag name, which is not in the accepted list.
  const Case cases[] = {
      {{"--nope", "1"}, "unknown flag --nope"},
      {{"--nope=1"}, "unknown flag --nope"},
      {{"--"}, "unknown flag --"},
      {{"--=x"}, "unknown flag --"},
      {{"1", "--follow"}, "--follow requires a value"},
  };
  for (const auto& c : cases) {
    Expected<Flags> f = parseFlags(c.args, {"follow"});
    ASSERT_FALSE(f.ok()) << c.args[0];
    EXPECT_EQ(f.error().text, c.message) << c.args[0];
    // The Usage kind is what the header ties to exit status 2.
    EXPECT_EQ(f.error().kind, ErrorKind::Usage) << c.args[0];
  }
}

TEST(Atoi, ReadsLeadingNumberOrZero) {
  struct Case {
    std::string in;
    int64_t want;
  };
  // The boundary pairs straddle the int64 limits: INT64_MAX and INT64_MIN read exactly, and one
  // past either reads 0 instead of being clamped.
  const Case cases[] = {
      {"", 0},
      {"x", 0},
      {"-", 0},
      {"+", 0},
      {"-3", -3},
      {"+7", 7},
      {" 42", 42},
      {"\t 8", 8},
      {"12abc", 12},
      {"1 2", 1},
      {"- 3", 0},
      {"007", 7},
      {"12345678901234567890", 0},  // twenty digits overflow
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"99999999999999999999999999999999x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(atoi(c.in), c.want) << c.in;
}

TEST(SplitCSV, TrimsAndDropsEmptyParts) {
  // Only blanks at the edges of a part are trimmed; the inner blank in "a b" is kept, and
  // duplicates keep their order.
  EXPECT_THAT(splitCSV(" a, , b ,"), ElementsAre("a", "b"));
  EXPECT_THAT(splitCSV("x,y,x"), ElementsAre("x", "y", "x"));
  EXPECT_THAT(splitCSV("\ta b\n"), ElementsAre("a b"));
  // Empty input, blanks only and commas only all yield no parts at all.
  EXPECT_THAT(splitCSV(""), IsEmpty());
  EXPECT_THAT(splitCSV("  "), IsEmpty());
  EXPECT_THAT(splitCSV(",,,"), IsEmpty());
}

TEST(Strarg, ReturnsArgumentOrNamesTheMissingOne) {
  std::vector<std::string> args = {"a", "b"};
  auto got = strarg(args, 1, "run id");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "b");
  // Index 2 equals the size, so it is the first missing position.
  auto missing = strarg(args, 2, "run id");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "missing run id argument");
}

}  // namespace
}  // namespace nimb
