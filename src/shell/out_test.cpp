/*
 * Tests the shared output helpers: printJSON formatting and escaping, table alignment,
 * relative-time text, timestamp parsing and formatting, byte sizes and small string helpers. The
 * json helper captures printJSON into a string, and the rel cases pass a fixed now so their
 * results do not depend on the clock.
 */
#include "shell/out.h"

#include <sstream>

#include <gtest/gtest.h>

namespace nimb {
namespace {

using namespace std::chrono;

std::string json(const nlohmann::ordered_json& v) {
  std::ostringstream out;
  printJSON(out, v);
  return out.str();
}

TEST(PrintJSON, IndentsKeepsFieldOrderAndEscapesHTML) {
  nlohmann::ordered_json v;
  v["z"] = "<a href=\"x\">&amp;</a>";
  v["a"] = nlohmann::ordered_json::array({1, nullptr, true});
  v["e"] = nlohmann::ordered_json::object();
  EXPECT_EQ(json(v),
            "{\n"
            "  \"z\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\",\n"
            "  \"a\": [\n"
            "    1,\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"e\": {}\n"
            "}\n");
}

TEST(PrintJSON, SortsMapKeysAndKeepsUnicode) {
  nlohmann::json v = {{"b", 1}, {"a", "é日本"}};
  std::ostringstream out;
  printJSON(out, v);
  EXPECT_EQ(out.str(), "{\n  \"a\": \"é日本\",\n  \"b\": 1\n}\n");
}

TEST(PrintJSON, ReplacesInvalidUTF8InsteadOfFailing) {
  // 0xff is not valid UTF-8, so it becomes U+FFFD, written as its three bytes EF BF BD.
  nlohmann::ordered_json v = std::string("a\xff" "b");
  EXPECT_EQ(json(v), "\"a\xEF\xBF\xBD" "b\"\n");
  EXPECT_EQ(json(nlohmann::ordered_json::array()), "[]\n");
}

TEST(Table, PadsEveryColumnButTheLastToWidestCellPlusTwo) {
  std::ostringstream out;
  table(out, {"ID", "NAME", "STATUS"},
        {{"abcdef12", "x", "ok"}, {"1", "longer name", ""}});
  // The first column's widest cell "abcdef12" has 8 characters, plus 2 gives 10; NAME pads to
  // 11+2=13. The last row therefore ends in two blanks before its empty STATUS.
  EXPECT_EQ(out.str(),
            "ID        NAME         STATUS\n"
            "abcdef12  x            ok\n"
            "1         longer name  \n");
}

TEST(Table, CountsWidthInCharactersNotBytes) {
  std::ostringstream out;
  table(out, {"K", "V"}, {{"été", "1"}, {"abcd", "2"}});
  // "été" takes five bytes but counts as three characters, so the first column is sized by "abcd":
  // 4+2=6.
  EXPECT_EQ(out.str(),
            "K     V\n"
            "été   1\n"
            "abcd  2\n");
}

TEST(Table, HeaderAloneAndRaggedRows) {
  std::ostringstream out;
  table(out, {"KEY", "VALUE"}, {});
  // With no rows, the header alone pads KEY by two blanks.
  EXPECT_EQ(out.str(), "KEY  VALUE\n");

  // A line with fewer cells ends the column blocks it lacks: the lines after
  // it are aligned on their own.
  out.str("");
  table(out, {"A", "B", "C"},
        {{"aaaaaa", "b", "c"}, {"only"}, {"x", "yy", "z"}});
  // The first block pads A to 6+2=8. "only" then breaks the blocks, so "x  yy  z" is padded by its
  // own widths.
  EXPECT_EQ(out.str(),
            "A       B  C\n"
            "aaaaaa  b  c\n"
            "only\n"
            "x  yy  z\n");
}

TEST(Table, TabInsideACellSplitsItAsTheAlignerWould) {
  std::ostringstream out;
  table(out, {"A", "B"}, {{"x\ty", "z"}});
  // The tab turns the row into three cells x, y and z, and each is padded with two blanks like any
  // other column.
  EXPECT_EQ(out.str(),
            "A  B\n"
            "x  y  z\n");
}

Timestamp at(SysTime t, int offset = 0) { return Timestamp{t, offset}; }

TEST(Rel, AgesAndDates) {
  // now is fixed at 12:00 UTC on 8 Nov, and each case subtracts ago from it.
  SysTime now = sys_days(2026y / 11 / 8) + 12h;
  struct Case {
    nanoseconds ago;
    std::string want;
  };
  // Counts truncate: 59900ms gives 59s and -90s gives "in 1m". -500ms stays "ago" because the
  // future needs d <= -1s, and 24h back moves to the previous date.
  const Case cases[] = {
      {0s, "0s ago"},
      {59900ms, "59s ago"},
      {60s, "1m ago"},
      {3599s, "59m ago"},
      {61min, "1h ago"},
      {23h + 59min, "23h ago"},
      {24h, "2026-11-07"},
      {-500ms, "0s ago"},  // clock skew
      {-1s, "in 1s"},
      {-90s, "in 1m"},
      {-5h, "in 5h"},
      {-48h, "2026-11-10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rel(at(now - c.ago), now), c.want) << c.ago.count();
  EXPECT_EQ(rel(std::nullopt, now), "-");
}

TEST(Rel, DateUsesTheTimestampsOwnOffset) {
  SysTime now = sys_days(2026y / 11 / 20) + 0h;
  // 23:00 UTC is 01:00 on the 9th at +02:00, and 23:01 on the 7th at -23:59.
  SysTime t = sys_days(2026y / 11 / 8) + 23h;  // 23:00 UTC
  EXPECT_EQ(rel(at(t, 0), now), "2026-11-08");
  EXPECT_EQ(rel(at(t, 2 * 3600), now), "2026-11-09");
  EXPECT_EQ(rel(at(t, -24 * 3600 + 60), now), "2026-11-07");
}

TEST(ParseTimestamp, AcceptsRFC3339) {
  auto t = parseTimestamp("2026-11-08T10:00:00.5+01:00");
  ASSERT_TRUE(t);
  // 10:00 at +01:00 is stored as 09:00 UTC, and offsetSeconds 3600 lets formatTimestamp reproduce
  // the original text.
  EXPECT_EQ(t->at, sys_days(2026y / 11 / 8) + 9h + 500ms);
  EXPECT_EQ(t->offsetSeconds, 3600);
  EXPECT_EQ(formatTimestamp(*t), "2026-11-08T10:00:00.5+01:00");

  auto z = parseTimestamp(nlohmann::json("2026-02-28T23:59:59.123456789123Z"));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->at, sys_days(2026y / 2 / 28) + 23h + 59min + 59s +
                       123456789ns);
  // The twelve fraction digits keep only their first nine, since storage is in nanoseconds.
  EXPECT_EQ(formatTimestamp(*z), "2026-02-28T23:59:59.123456789Z");

  auto neg = parseTimestamp("2026-01-01T00:30:00-02:30");
  ASSERT_TRUE(neg);
  // 00:30 at -02:30 is 03:00 UTC.
  EXPECT_EQ(neg->at, sys_days(2026y / 1 / 1) + 3h);
  EXPECT_EQ(formatTimestamp(*neg), "2026-01-01T00:30:00-02:30");
}

TEST(ParseTimestamp, RejectsMalformedOrUnrepresentable) {
  // The rejected forms are missing parts, a space separator, month 13, 29 Feb in a non-leap year,
  // hour 24, an empty fraction, an offset without a colon and trailing text; the two extreme years
  // are expected to be refused as unrepresentable.
  for (const char* s :
       {"", "2026-11-08", "2026-11-08T10:00:00", "2026-11-08 10:00:00Z",
        "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-11-08T24:00:00Z",
        "2026-11-08T10:00:00.Z", "2026-11-08T10:00:00+0100",
        "2026-11-08T10:00:00Zjunk", "0001-01-01T00:00:00Z",
        "9999-12-31T23:59:59Z"})
    EXPECT_FALSE(parseTimestamp(s)) << s;
  // A JSON null or number is refused like malformed text.
  EXPECT_FALSE(parseTimestamp(nlohmann::json()));
  EXPECT_FALSE(parseTimestamp(nlohmann::json(12)));
}

TEST(HumanBytes, PowersOf1024) {
  struct Case {
    int64_t n;
    std::string want;
  };
  // 1048575 gives v=1023, so k stays 0 and 1023.999 rounds to "1024.0K". INT64_MAX divides five
  // more times to k=5 ("E"), and 2^63/1024^6 gives 8.0.
  const Case cases[] = {
      {0, "0B"},
      {-5, "-5B"},
      {1023, "1023B"},
      {1024, "1.0K"},
      {1536, "1.5K"},
      {1048575, "1024.0K"},
      {1048576, "1.0M"},
      {int64_t(1) << 40, "1.0T"},
      {int64_t(1) << 50, "1.0P"},
      {INT64_MAX, "8.0E"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

TEST(Strings, FirstShortAndCount) {
  // first skips empty texts and gives "" when all of them are empty.
  EXPECT_EQ(first({"", "b", "c"}), "b");
  EXPECT_EQ(first({"", ""}), "");
  EXPECT_EQ(shortID("0123456789abcdef"), "01234567");
  EXPECT_EQ(shortID("0123"), "0123");
  EXPECT_EQ(shortText("abcdef", 6), "abcdef");
  // "été" is five bytes but three code points.
  EXPECT_EQ(charCount("été"), 3u);
}

}  // namespace
}  // namespace nimb
