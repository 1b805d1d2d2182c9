#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "workflows/model.h"

namespace nimb::workflows {
namespace {

Job jobWithMatrix(const std::string& matrixYAML) {
  auto w = decodeWorkflow("jobs:\n  j:\n    strategy:\n      matrix: " + matrixYAML + "\n");
  EXPECT_TRUE(w.ok()) << matrixYAML << ": " << w.error().text;
  return w.ok() ? *w->Jobs.at("j") : Job{};
}

// Each combination as "k=v,k=v" (keys in order), for compact expectations.
std::vector<std::string> expand(const std::string& matrixYAML) {
  auto combos = expandMatrix(jobWithMatrix(matrixYAML));
  if (!combos.ok()) return {"error: " + combos.error().text};
  std::vector<std::string> out;
  for (const auto& c : *combos) {
    if (!c) {
      out.push_back("<none>");
      continue;
    }
    std::string s;
    // Keys come in the AnyMap's ascending byte order, so "node" precedes "os" whatever order the
    // matrix used. Values go through asString, so 18 and '18' print alike.
    for (const auto& [k, v] : *c) s += (s.empty() ? "" : ",") + k + "=" + asString(v);
    out.push_back(s);
  }
  return out;
}

using V = std::vector<std::string>;

TEST(ExpandMatrix, Table) {
  // The mapping is left open so each case appends its own exclude or include entries before the
  // closing brace.
  const std::string base = "{os: [ubuntu, macos], node: [20, 18]";
  struct Case {
    std::string name;
    std::string matrix;
    V want;
  };
  // Some cases traced. {v: [8, 10, 12]} sorts by text, "10" < "12" < "8". With only include
  // entries, the product of no axes is one empty combination, so both entries apply to it and
  // site=b overwrites site=a. {os: [], n: [1]} has an empty product, so the include is appended
  // with only the key it names.
  const Case cases[] = {
      {"axes and values sorted", base + "}",
       {"node=18,os=macos", "node=18,os=ubuntu", "node=20,os=macos", "node=20,os=ubuntu"}},
      {"values sorted as text", "{v: [8, 10, 12]}", {"v=10", "v=12", "v=8"}},
      {"equal texts keep written order", "{v: [1, '1', 1.0]}", {"v=1", "v=1", "v=1"}},
      {"exclude removes one", base + ", exclude: [{os: macos, node: 18}]}",
       {"node=18,os=ubuntu", "node=20,os=macos", "node=20,os=ubuntu"}},
      {"exclude by text, not type", base + ", exclude: [{node: '18'}]}",
       {"node=20,os=macos", "node=20,os=ubuntu"}},
      {"exclude with a non-axis key", base + ", exclude: [{arch: x64}]}",
       {"node=18,os=macos", "node=18,os=ubuntu", "node=20,os=macos", "node=20,os=ubuntu"}},
      {"empty exclude entry", base + ", exclude: [{}]}",
       {"node=18,os=macos", "node=18,os=ubuntu", "node=20,os=macos", "node=20,os=ubuntu"}},
      {"include extends matching", base + ", include: [{os: ubuntu, experimental: true}]}",
       {"node=18,os=macos", "experimental=true,node=18,os=ubuntu", "node=20,os=macos",
        "experimental=true,node=20,os=ubuntu"}},
      {"include matching nothing is appended", base + ", include: [{os: windows}]}",
       {"node=18,os=macos", "node=18,os=ubuntu", "node=20,os=macos", "node=20,os=ubuntu",
        "os=windows"}},
      {"include with an unknown axis value", base + ", include: [{os: ubuntu, node: 16}]}",
       {"node=18,os=macos", "node=18,os=ubuntu", "node=20,os=macos", "node=20,os=ubuntu",
        "node=16,os=ubuntu"}},
      {"include applies to earlier appended entries",
       "{os: [a], include: [{os: b}, {os: b, x: 1}]}", {"os=a", "os=b,x=1"}},
      {"only include entries", "{include: [{site: a}, {site: b}]}", {"site=b"}},
      {"include after exclude", "{os: [a, b], exclude: [{os: a}], include: [{os: a}]}",
       {"os=b", "os=a"}},
      {"empty matrix", "{}", {"<none>"}},
      {"empty axis", "{os: []}", {"error: matrix expands to zero jobs"}},
      {"empty axis then include", "{os: [], n: [1], include: [{os: a}]}", {"os=a"}},
      {"null axis", "{os: }", {"error: matrix expands to zero jobs"}},
      {"everything excluded", "{os: [a], exclude: [{os: a}]}",
       {"error: matrix expands to zero jobs"}},
      {"include of text", "{os: [a], include: [web]}",
       {"error: matrix.include must be a list of mappings"}},
      {"exclude of lists", "{os: [a], exclude: [[a]]}",
       {"error: matrix.exclude must be a list of mappings"}},
  };
  // The case name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(expand(c.matrix), c.want) << c.name;
}

// A job without strategy yields exactly one combination, and it is empty rather than an empty
// mapping.
TEST(ExpandMatrix, NoStrategyGivesOneAbsentCombination) {
  auto combos = expandMatrix(Job{});
  ASSERT_TRUE(combos.ok());
  ASSERT_EQ(combos->size(), 1u);
  EXPECT_FALSE((*combos)[0]);
}

// Sorting and matching use text, yet each combination holds the original values: the integer, the
// boolean and the two-element list keep their types.
TEST(ExpandMatrix, ValuesKeepTheirTypes) {
  auto combos = expandMatrix(jobWithMatrix("{n: [18], flag: [true], list: [[a, b]]}"));
  ASSERT_TRUE(combos.ok());
  const Combination& c = *(*combos)[0];
  EXPECT_TRUE(c.at("n").isInteger());
  EXPECT_TRUE(c.at("flag").isBool());
  EXPECT_EQ(c.at("list").asArray().size(), 2u);
}

// axis(3) is "[0, 1, 2]": n integers from 0, written as a YAML flow list.
std::string axis(int n) {
  std::string s = "[";
  for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i);
  return s + "]";
}

// 16 x 16 is exactly kMaxCombinations and is accepted. x is not a value of a, so {a: x} applies to
// nothing and is appended. 16 x 17 = 272, less the 16 combinations with b=16, is 256 again.
TEST(ExpandMatrix, SizesAroundTheLimit) {
  auto at256 = expandMatrix(jobWithMatrix("{a: " + axis(16) + ", b: " + axis(16) + "}"));
  ASSERT_TRUE(at256.ok());
  EXPECT_EQ(at256->size(), 256u);
  // One include entry that matches nothing makes 257.
  auto at257 = expandMatrix(
      jobWithMatrix("{a: " + axis(16) + ", b: " + axis(16) + ", include: [{a: x}]}"));
  ASSERT_FALSE(at257.ok());
  EXPECT_EQ(at257.error().text, "matrix expands to 257 jobs; the limit is 256");
  // Excludes bring a larger product back to the limit.
  auto excluded = expandMatrix(jobWithMatrix("{a: " + axis(16) + ", b: " + axis(17) +
                                             ", exclude: [{b: 16}]}"));
  ASSERT_TRUE(excluded.ok());
  EXPECT_EQ(excluded->size(), 256u);
  // 16 x 16 x 2 = 512 is within the counting bound of 4096, so the message gives the exact count.
  auto at512 = expandMatrix(
      jobWithMatrix("{a: " + axis(16) + ", b: " + axis(16) + ", c: " + axis(2) + "}"));
  ASSERT_FALSE(at512.ok());
  EXPECT_EQ(at512.error().text, "matrix expands to 512 jobs; the limit is 256");
  // Exact counts up to 4096, after exclude and include: 64 x 64, minus 64
  // excluded, plus one include entry that matches nothing (the other applies
  // to existing ones), is 4033.
  auto counted = expandMatrix(jobWithMatrix(
      "{a: " + axis(64) + ", b: " + axis(64) +
      ", exclude: [{a: 0}], include: [{a: 5, extra: 1}, {a: 999}, {a: 999, more: 1}]}"));
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().text, "matrix expands to 4033 jobs; the limit is 256");
  // Past that only a bound is given, found without building the product.
  for (std::string m : {"{a: " + axis(64) + ", b: " + axis(65) + "}",
                        "{a: " + axis(64) + ", b: " + axis(64) + ", include: [{a: x}]}",
                        "{a: " + axis(100) + ", b: " + axis(100) + ", c: " + axis(100) +
                            ", d: " + axis(100) + ", exclude: [{a: 1, b: 2}]}"}) {
    // Each matrix passes the bound in a different way: 64 x 65 = 4160 before any include; 4096
    // plus one appended include reaches 4097; and 100^4 less the 10000 with a=1, b=2 stays far
    // above.
    auto r = expandMatrix(jobWithMatrix(m));
    ASSERT_FALSE(r.ok()) << m;
    EXPECT_EQ(r.error().text, "matrix expands to more than 4096 jobs; the limit is 256") << m;
  }
}

// Values are ordered and matched by their text, and a whole float's text is
// its shortest decimal form: 1e23 is 1 and 23 zeros, which sorts before 5.
TEST(ExpandMatrix, FloatTextsOrderAndMatch) {
  EXPECT_EQ(expand("{x: [5, 1.0e+23]}"), (V{"x=100000000000000000000000", "x=5"}));
  // The exclude value is quoted text, and matching compares both sides through asString, so it
  // removes the float.
  EXPECT_EQ(expand("{x: [5, 1.0e+23], exclude: [{x: '100000000000000000000000'}]}"),
            (V{"x=5"}));
}

// Excludes and includes are matched through indexes, not against every
// combination: the largest product worth counting, with thousands of
// entries, expands at once (the test's timeout catches a slow path).
TEST(ExpandMatrix, ManyEntriesOnALargeProduct) {
  std::string excl, incl;
  // i and i + 2048 give the same (a, b) pair, since 7 x 2048 is a multiple of 2048. So the 20000
  // excludes name at most 2048 distinct combinations of 4194304, and the product stays past the
  // bound. Each include names the same value for a and b, so it targets the diagonal.
  for (int i = 0; i < 20000; i++) {
    excl += (i ? ", " : "") + fmt::format("{{a: {}, b: {}}}", i % 2048, (i * 7) % 2048);
    incl += (i ? ", " : "") + fmt::format("{{a: {}, b: {}, extra: {}}}", i % 64, i % 64, i);
  }
  auto big = expandMatrix(jobWithMatrix("{a: " + axis(2048) + ", b: " + axis(2048) +
                                        ", exclude: [" + excl + "]}"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text, "matrix expands to more than 4096 jobs; the limit is 256");
  // 64 x 64 with every combination but those on the diagonal excluded by
  // 4032 entries; 20000 includes then land on the 64 left.
  excl.clear();
  // 64 x 63 = 4032 off-diagonal pairs, one exclude entry each.
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++)
      if (i != j) excl += (excl.empty() ? "" : ", ") + fmt::format("{{a: {}, b: {}}}", i, j);
  auto diag = expandMatrix(jobWithMatrix("{a: " + axis(64) + ", b: " + axis(64) +
                                         ", exclude: [" + excl + "], include: [" + incl +
                                         "]}"));
  ASSERT_TRUE(diag.ok()) << diag.error().text;
  // Each include matches one diagonal combination, so none is appended and the count stays 64.
  // (*diag)[0] is a=0,b=0 because "0" sorts first as text. The last i below 20000 with i % 64 == 0
  // is 64 x 312 = 19968.
  ASSERT_EQ(diag->size(), 64u);
  // The last include entry for a given diagonal value wins.
  EXPECT_EQ(asString((*diag)[0]->at("extra")), "19968");
}

// matchesSubset compares by text, so Any(1) matches Any("1"), and an empty entry matches nothing.
// matchesDimensions ignores keys outside the axis set, so an entry of only extra keys applies. A
// named axis missing from the combination fails.
TEST(MatchHelpers, SubsetAndDimensions) {
  Combination c{{"os", Any("a")}, {"n", Any(1)}};
  EXPECT_TRUE(matchesSubset(c, {{"n", Any("1")}}));
  EXPECT_FALSE(matchesSubset(c, {}));
  EXPECT_FALSE(matchesSubset(c, {{"x", Any()}}));
  std::set<std::string> axes{"os", "n"};
  EXPECT_TRUE(matchesDimensions(c, {{"extra", Any(2)}}, axes));
  EXPECT_TRUE(matchesDimensions(c, {{"os", Any("a")}, {"extra", Any(2)}}, axes));
  EXPECT_FALSE(matchesDimensions(c, {{"os", Any("b")}}, axes));
  EXPECT_FALSE(matchesDimensions(Combination{}, {{"os", Any("a")}}, axes));
}

}  // namespace
}  // namespace nimb::workflows
