#include "support/terminal_text.h"

#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

namespace nimb {
namespace {

TEST(TerminalText, ControlsAreShownEscapedAndTextKept) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain ü — text\n\tindented\n", "plain ü — text\n\tindented\n"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"done\rnimb: forged", "done\\rnimb: forged"},
      {std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
      // C1 controls in their UTF-8 form: CSI would start a sequence.
      {"\xc2\x9b" "2J \xc2\x85", "\\u009b2J \\u0085"},
      {"\xc2\xa9 \xc2", "\xc2\xa9 \xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.out) << c.in;
    // The stream form gives the same bytes, also when a write splits a
    // character.
    std::ostringstream sink;
    {
      EscapingBuf buf(sink.rdbuf());
      std::ostream out(&buf);
      for (char ch : c.in) out << ch;
    }
    EXPECT_EQ(sink.str(), c.out) << c.in;
  }
}

TEST(TerminalText, CapCutsOnACharacterBoundary) {
  EXPECT_EQ(capText("abc", 3), "abc");
  EXPECT_EQ(capText("abcd", 3), "abc…");
  EXPECT_EQ(capText("aé", 2), "a…");  // é is two bytes: not split
  EXPECT_EQ(capText("", 0), "");
}

}  // namespace
}  // namespace nimb
