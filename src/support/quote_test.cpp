#include "support/quote.h"

#include <gtest/gtest.h>

namespace nimb {
namespace {

TEST(Quote, EscapesLikeTheQuotedVerb) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      // Printable Unicode is kept as it is.
      {"é日本€ — 😀", "\"é日本€ — 😀\""},
      // Non-printable characters above ASCII: \u for the basic plane, \U
      // beyond it.
      {"\u0085", R"("\u0085")"},   // C1 control
      {"\u00a0", R"("\u00a0")"},   // no-break space
      {"\u00ad", R"("\u00ad")"},   // soft hyphen
      {"\u200b", R"("\u200b")"},   // zero-width space
      {"\u2028", R"("\u2028")"},   // line separator
      {"\ufeff", R"("\ufeff")"},   // byte-order mark
      {"\u0600", R"("\u0600")"},   // format character
      {"\U000e0001", R"("\U000e0001")"},  // language tag
      {"\ue000", R"("\ue000")"},   // private use
      {"\U000f0000", R"("\U000f0000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      // Bytes that are not valid UTF-8, one escape per byte.
      {"a\xff" "b", R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},               // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},       // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82" "x", R"("\xe2\x82x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace nimb
