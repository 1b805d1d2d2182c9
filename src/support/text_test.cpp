/*
 * Tests trimSpace, isBlank, toLower and splitWords in src/support/text.h. The trim cases cover
 * multi-byte Unicode spaces, a zero-width space that must stay, and invalid or stray bytes, which
 * end the trim at that point instead of being skipped.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

TEST(TrimSpace, UnicodeAndInvalidBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},        // NBSP, ideographic space
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},    // zero-width space is no space
      {" \xff ", "\xff"},                    // invalid byte stops trimming
      {"\xa0", "\xa0"},                      // a lone continuation byte
  };
  // The input is streamed on failure so that the failing case can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
  }
  EXPECT_TRUE(isBlank(" \n"));
  EXPECT_FALSE(isBlank(" x"));
  EXPECT_EQ(toLower("Actions/Cache@V4"), "actions/cache@v4");
}

// Only space, tab and newline separate words. Runs of them collapse, so leading, trailing and
// repeated blanks never yield an empty word.
TEST(SplitWords, BlanksOfEveryKindSeparate) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(splitWords(""), Words{});
  EXPECT_EQ(splitWords(" \t\n"), Words{});
  EXPECT_EQ(splitWords("bash"), Words{"bash"});
  EXPECT_EQ(splitWords("  bash -e\t{0}\n"), (Words{"bash", "-e", "{0}"}));
  EXPECT_EQ(splitWords("--cpus 2\n--memory=1g"), (Words{"--cpus", "2", "--memory=1g"}));
}

}  // namespace
}  // namespace nimb
