#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    for (const auto& [k, v] : *c) s += (s.empty() ? "" : ",") + k + "=" + asString(v);
    out.push_back(s);
  }
  return out;
}

using V = std::vector<std::string>;

TEST(ExpandMatrix, Table) {
  const std::string base = "{os: [ubuntu, macos], node: [20, 18]";
  struct Case {
    std::string name;
    std::string matrix;
    V want;
  };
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
  for (const Case& c : cases) EXPECT_EQ(expand(c.matrix), c.want) << c.name;
}

TEST(ExpandMatrix, NoStrategyGivesOneAbsentCombination) {
  auto combos = expandMatrix(Job{});
  ASSERT_TRUE(combos.ok());
  ASSERT_EQ(combos->size(), 1u);
  EXPECT_FALSE((*combos)[0]);
}

TEST(ExpandMatrix, ValuesKeepTheirTypes) {
  auto combos = expandMatrix(jobWithMatrix("{n: [18], flag: [true], list: [[a, b]]}"));
  ASSERT_TRUE(combos.ok());
  const Combination& c = *(*combos)[0];
  EXPECT_TRUE(c.at("n").isInteger());
  EXPECT_TRUE(c.at("flag").isBool());
  EXPECT_EQ(c.at("list").asArray().size(), 2u);
}

std::string axis(int n) {
  std::string s = "[";
  for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i);
  return s + "]";
}

TEST(ExpandMatrix, SizesAroundTheLimit) {
  auto at256 = expandMatrix(jobWithMatrix("{a: " + axis(16) + ", b: " + axis(16) + "}"));
  ASSERT_TRUE(at256.ok());
  EXPECT_EQ(at256->size(), 256u);
  // The driver reports counts above 256; expansion itself still gives them.
  auto at512 = expandMatrix(
      jobWithMatrix("{a: " + axis(16) + ", b: " + axis(16) + ", c: " + axis(2) + "}"));
  ASSERT_TRUE(at512.ok());
  EXPECT_EQ(at512->size(), 512u);
  // Beyond what is worth building, only the exact count comes back, in the
  // driver's own words: 100 x 100, minus 100 excluded, plus one include
  // entry that matches nothing (the other applies to existing ones).
  auto counted = expandMatrix(jobWithMatrix(
      "{a: " + axis(100) + ", b: " + axis(100) +
      ", exclude: [{a: 0}], include: [{a: 5, extra: 1}, {a: 999}, {a: 999, more: 1}]}"));
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().text, "matrix expands to 9901 jobs; the limit is 256");
  // A product far beyond any limit is refused without walking it.
  auto huge = expandMatrix(jobWithMatrix("{a: " + axis(100) + ", b: " + axis(100) + ", c: " +
                                         axis(100) + ", d: " + axis(100) + "}"));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text, "matrix expands to more than 4194304 jobs; the limit is 256");
}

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
