/*
 * Tests the YAML reader end to end through parse, the typed decoders and lookup. The cases cover
 * core-schema tag resolution, generic and typed values with their error texts, tree shape with
 * anchors and positions, and duplicate keys on both sides of the key-index switch. They also cover
 * one-line syntax errors, reading only the first document, and the budgets for depth, aliases,
 * expanded text, input size and node count. A random-junk round and an optional on-disk corpus
 * check that failures come back as one-line errors rather than crashes.
 */
#include "workflows/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "testsupport/files.h"

namespace nimb::workflows::yaml {
namespace {

using nimb::testing_support::readFile;

// Dereferences without a check, so callers assert ok first.
const Node& root(const nimb::Expected<Document>& d) { return d->root(); }

// The single value of a one-entry document "k: <text>".
struct Scalar {
  // Holding the Document keeps the node returned by node() alive. Because the pool is shared,
  // copying the Document keeps the nodes too.
  Document doc;
  const Node& node() const { return *lookup(doc.root(), "k"); }
};

Scalar scalarOf(const std::string& text) {
  // Each case is placed as the value of key k, so its tag is that of a mapping value.
  auto d = parse("k: " + text + "\n");
  EXPECT_TRUE(d.ok()) << text << ": " << d.error().text;
  return {*d};
}

TEST(YamlResolve, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    const char* text;
    const char* tag;
  };
  // Tags resolve as in the core schema: on, yes, no and off are text, as are underscores, 0b
  // binaries and dates. Quoting or a block scalar makes text, and an explicit tag wins over the
  // text's shape.
  const Case cases[] = {
      {"", "!!null"},         {"~", "!!null"},       {"null", "!!null"},
      {"NULL", "!!null"},     {"true", "!!bool"},    {"False", "!!bool"},
      {"on", "!!str"},        {"yes", "!!str"},      {"no", "!!str"},
      {"off", "!!str"},       {"42", "!!int"},       {"-7", "!!int"},
      {"+3", "!!int"},        {"0x1F", "!!int"},     {"0o17", "!!int"},
      {"1.5", "!!float"},     {".5", "!!float"},     {"2.", "!!float"},
      {"1e3", "!!float"},     {"-2.5E-3", "!!float"}, {".inf", "!!float"},
      {"-.Inf", "!!float"},   {".NaN", "!!float"},   {"1_000", "!!str"},
      {"0b101", "!!str"},     {"2024-01-01", "!!str"}, {"1.2.3", "!!str"},
      {"'42'", "!!str"},      {"\"true\"", "!!str"}, {"!!str 42", "!!str"},
      {"!!int \"5\"", "!!int"}, {"! 42", "!!str"},   {"!custom x", "!custom"},
      {"|\n  42", "!!str"},   {"[1]", "!!seq"},      {"{a: 1}", "!!map"},
      {"! [1]", "!!seq"},     {"!!set {a: }", "!!set"},
  };
  for (const Case& c : cases) EXPECT_EQ(scalarOf(c.text).node().tag, c.tag) << c.text;
}

TEST(YamlValue, GenericValuesKeepTheirTypes) {
  // big exceeds 64 bits and so decodes as the float 1e20. i is hex 16 and stays an integer.
  auto d = parse(
      "s: hello\nq: '1'\ni: 0x10\nf: 2.5\nb: true\nn: ~\nbig: 99999999999999999999\n"
      "l: [1, two, null]\nm: {z: 1, a: [x]}\ntagged: !!int \"7\"\n");
  ASSERT_TRUE(d.ok()) << d.error().text;
  auto v = toValue(root(d));
  ASSERT_TRUE(v.ok()) << v.error().text;
  const auto& m = v->asObject();
  EXPECT_EQ(m.at("s").asString(), "hello");
  EXPECT_EQ(m.at("q").asString(), "1");
  EXPECT_TRUE(m.at("i").isInteger());
  EXPECT_EQ(m.at("i").asInteger(), 16);
  EXPECT_FALSE(m.at("f").isInteger());
  EXPECT_DOUBLE_EQ(m.at("f").asNumber(), 2.5);
  EXPECT_TRUE(m.at("b").asBool());
  EXPECT_TRUE(m.at("n").isNull());
  EXPECT_DOUBLE_EQ(m.at("big").asNumber(), 1e20);
  ASSERT_EQ(m.at("l").asArray().size(), 3u);
  EXPECT_TRUE(m.at("l").asArray()[2].isNull());
  EXPECT_EQ(m.at("m").asObject().at("a").asArray()[0].asString(), "x");
  EXPECT_EQ(m.at("tagged").asInteger(), 7);
}

TEST(YamlValue, ExplicitTagThatDoesNotFitIsAnError) {
  auto d = parse("k: !!int abc\n");
  ASSERT_TRUE(d.ok());
  auto v = toValue(root(d));
  ASSERT_FALSE(v.ok());
  // Column 4 is where the tagged scalar starts, after "k: ".
  EXPECT_EQ(v.error().text, "line 1, column 4: cannot decode !!int `abc` as an integer");
}

TEST(YamlTyped, ReadsAndTypeErrors) {
  // An integral float reads as an integer (i: 4.0) and an integer reads as a float (f: 3). 1.5
  // does not read as an integer, and abc reads as neither a boolean nor a number.
  auto d = parse("s: 12\nl: [a, 1]\nb: true\nf: 3\ni: 4.0\nm: {a: 1}\nx: abc\nh: 1.5\n");
  ASSERT_TRUE(d.ok());
  const Node& r = root(d);
  EXPECT_EQ(*toString(*lookup(r, "s")), "12");
  EXPECT_EQ(*toStringList(*lookup(r, "l")), (std::vector<std::string>{"a", "1"}));
  EXPECT_TRUE(*toBool(*lookup(r, "b")));
  EXPECT_DOUBLE_EQ(*toFloat(*lookup(r, "f")), 3.0);
  EXPECT_EQ(*toInt(*lookup(r, "i")), 4);
  EXPECT_EQ(toString(*lookup(r, "m")).error().text,
            "line 6, column 4: cannot decode !!map as text");
  EXPECT_FALSE(toBool(*lookup(r, "x")).ok());
  EXPECT_FALSE(toFloat(*lookup(r, "x")).ok());
  EXPECT_FALSE(toInt(*lookup(r, "h")).ok());
  EXPECT_EQ(lookup(r, "missing"), nullptr);
}

TEST(YamlTree, KeepsOrderPositionsStylesAndAnchors) {
  auto d = parse("b: 1\na:\n  - &x \"q\"\n  - *x\n  - |\n    text\n");
  ASSERT_TRUE(d.ok()) << d.error().text;
  const Node& r = root(d);
  ASSERT_EQ(r.kind, Kind::Mapping);
  ASSERT_EQ(r.children.size(), 4u);
  // Mapping children alternate key and value, so the keys sit at even indices in document order.
  EXPECT_EQ(r.children[0]->value, "b");
  EXPECT_EQ(r.children[2]->value, "a");
  const Node& seq = *r.children[3];
  ASSERT_EQ(seq.children.size(), 3u);
  EXPECT_EQ(seq.children[0]->anchor, "x");
  EXPECT_EQ(seq.children[0]->style, Style::DoubleQuoted);
  EXPECT_EQ(seq.children[1], seq.children[0]);  // an alias shares its node
  EXPECT_EQ(seq.children[2]->style, Style::Literal);
  // A literal block keeps its final newline.
  EXPECT_EQ(seq.children[2]->value, "text\n");
  EXPECT_EQ(seq.children[1]->position(), "line 3, column 5");
  EXPECT_EQ(seq.line, 3);
}

// Large mappings switch from a scan to an index of their keys; a repeat is
// caught on both sides of the switch, and alias keys count as their text.
std::string manyKeys(int n) {
  std::string text;
  // Key ki stands on line i + 1, so a repeat appended on line n + 1 must name the first definition
  // at line dup + 1.
  for (int i = 0; i < n; i++) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return text;
}

TEST(YamlErrors, DuplicateKeysInLargeMappings) {
  // 3 and 15 keys stay under the 32-child scan limit. 16 keys reach it exactly when the repeat
  // arrives, and 17 and 40 keys build the index earlier.
  for (int n : {3, 15, 16, 17, 40}) {
    auto ok = parse(manyKeys(n));
    ASSERT_TRUE(ok.ok()) << n << ": " << ok.error().text;
    EXPECT_EQ(root(ok).children.size(), 2u * n);
    // A repeat of the first key and of the last key are both tried. On the switch the index is
    // filled from earlier keys, and after it the index grows from new keys.
    for (int dup : {0, n - 1}) {
      auto d = parse(manyKeys(n) + "k" + std::to_string(dup) + ": again\n");
      ASSERT_FALSE(d.ok()) << n << " " << dup;
      EXPECT_EQ(d.error().text, fmt::format("line {}, column 1: mapping key \"k{}\" already "
                                            "defined at line {}, column 1",
                                            n + 1, dup, dup + 1));
    }
  }
  // *k used as a key is the anchored scalar k5. With 21 keys before it, past the scan limit, the
  // index still finds the repeat by text.
  auto alias = parse("a: &k k5\n" + manyKeys(20) + "*k : x\n");
  ASSERT_FALSE(alias.ok());
  EXPECT_NE(alias.error().text.find("mapping key \"k5\" already defined"), std::string::npos)
      << alias.error().text;
}

TEST(YamlErrors, OneLineErrorsWithPositions) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // a prefix of the error text
  };
  // The alias *r inside the list anchored &r fails as unknown, because an anchor is recorded only
  // when its node closes. Invalid UTF-8 is placed from libyaml's byte offset, here the byte after
  // the first newline.
  const Case cases[] = {
      {"empty", "", "document is empty"},
      {"comments only", "# nothing\n\n", "document is empty"},
      {"bare marker", "---\n", "document is empty"},
      {"duplicate key", "a: 1\nb: 2\na: 3\n",
       "line 3, column 1: mapping key \"a\" already defined at line 1, column 1"},
      {"duplicate nested key", "j:\n  x: 1\n  x: 2\n", "line 3, column 3: mapping key \"x\""},
      {"bad indentation", "a: 1\n b: 2\n", "line 2, column 3: "},
      {"unclosed flow", "a: [1, 2\n", "line "},
      {"tab indentation", "a:\n\tb: 1\n", "line 2, column 1: "},
      {"unknown anchor", "a: *nope\n", "line 1, column 4: unknown anchor \"nope\" referenced"},
      {"alias inside its anchor", "a: &r\n  - b: *r\n", "line 2, column 8: unknown anchor \"r\""},
      {"control character", std::string("a: b\x01\n"), "line 1, column 5: "},
      {"invalid utf-8", "a: b\n\xff\xfe\n", "line 2, column 1: invalid leading UTF-8 octet"},
  };
  for (const Case& c : cases) {
    auto d = parse(c.text);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_TRUE(d.error().text.starts_with(c.error)) << c.name << ": " << d.error().text;
    // Every error, including libyaml's, must fit on one line.
    EXPECT_EQ(d.error().text.find('\n'), std::string::npos) << c.name;
  }
}

TEST(YamlDocuments, OnlyTheFirstDocumentIsRead) {
  // The second document is unclosed, yet parse succeeds because reading stops once the first root
  // is complete.
  auto d = parse("a: 1\n---\nb: [unclosed\n");
  ASSERT_TRUE(d.ok()) << d.error().text;
  EXPECT_NE(lookup(root(d), "a"), nullptr);
  EXPECT_EQ(lookup(root(d), "b"), nullptr);
  // An explicit document may have a scalar as its root.
  auto e = parse("--- \"scalar root\"\n");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(root(e).value, "scalar root");
}

// These inputs would take minutes or gigabytes without their budgets; the
// CTest timeout catches a budget that stops working, and speed itself is the
// benchmarks' business, never a wall-clock assertion here.
TEST(YamlHostile, DeepNestingIsRefusedQuickly) {
  // Three shapes are tried: 100000 nested flow lists, 2000 block mappings each indented one more
  // space, and unclosed flow mappings. All of them hit the depth limit before any other error,
  // including the missing closers.
  const int depth = 100000;
  const std::string flow = std::string(depth, '[') + std::string(depth, ']');
  std::string block;
  for (int i = 0; i < 2000; i++) block += std::string(i, ' ') + "k:\n";
  std::string mixed = "a: " + std::string(depth, '{');
  for (const std::string* text : std::vector<const std::string*>{&flow, &block, &mixed}) {
    nimb::Expected<Document> d = errorf("unset");
    d = parse(*text);
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.error().text.find("nesting is deeper than 512 levels"), std::string::npos)
        << d.error().text;
  }
  // The limit itself is accepted.
  EXPECT_TRUE(parse(std::string(511, '[') + std::string(511, ']')).ok());
}

TEST(YamlHostile, AliasBombIsRefusedQuickly) {
  // Each anchored list holds ten aliases of the previous one, so expanded weights grow tenfold per
  // level: a0 weighs 11 nodes, a1 111 and a2 1111. a5 would reach 1111111, far above the
  // 262144-node budget, so the parse stops while a5's list is being filled.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; i++)
    bomb += fmt::format("a{1}: &a{1} [*a{0}, *a{0}, *a{0}, *a{0}, *a{0}, *a{0}, *a{0}, *a{0}, "
                        "*a{0}, *a{0}]\n",
                        i - 1, i);
  nimb::Expected<Document> d = errorf("unset");
  d = parse(bomb);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().text.find("nodes once aliases are expanded"), std::string::npos)
      << d.error().text;
  // Modest reuse of anchors is fine.
  EXPECT_TRUE(parse("a: &p [x, y]\nb: *p\nc: *p\n").ok());
}

// A large text referenced many times stays far below the node budget but
// would be copied once per reference when decoded.
TEST(YamlHostile, RepeatedLargeTextIsRefusedQuickly) {
  // Each alias adds 100000 bytes to the refs list's own frame, and 67108864 / 100000 is about
  // 671.1. The failure is therefore blamed at an alias's own mark, column 3 after "- ".
  std::string doc = "big: &b " + std::string(100000, 'x') + "\nrefs:\n";
  for (int i = 0; i < 20000; i++) doc += "- *b\n";
  nimb::Expected<Document> d = errorf("unset");
  d = parse(doc);
  ASSERT_FALSE(d.ok());
  // The 672nd reference passes 64 MiB; it stands on line 3 + 671.
  EXPECT_EQ(d.error().text,
            "line 674, column 3: document has more than 67108864 bytes of text once aliases "
            "are expanded");
}

TEST(YamlHostile, TextBudgetCountsThroughCollectionsAndKeys) {
  Limits small;
  small.maxExpandedBytes = 100;
  // Keys "a" and "b", the anchored pair (20), and its copies.
  EXPECT_TRUE(parse("a: &a [abcdefghij, abcdefghij]\nb: [*a, *a, *a]\n", small).ok());
  auto d = parse("a: &a [abcdefghij, abcdefghij]\nb: [*a, *a, *a, *a]\n", small);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text,
            "line 2, column 4: document has more than 100 bytes of text once aliases are "
            "expanded");
}

TEST(YamlHostile, OversizedInputIsRefusedBeforeParsing) {
  // 9437184 bytes against the default limit of 8388608. The text is all comment characters, so had
  // it reached the parser, it would have failed as empty instead.
  std::string big(9u << 20, '#');
  auto d = parse(big);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text, "document is too large (9437184 bytes; the limit is 8388608)");
}

TEST(YamlHostile, HugeFlatDocumentHitsTheNodeBudget) {
  std::string many;
  // Four bytes per item make exactly 8388608 bytes, equal to maxBytes and so allowed. The list's
  // node count, which starts at one, passes 262144 at its 262144th item.
  for (int i = 0; i < (1 << 21); i++) many += "- a\n";  // 8 MiB, two million items
  nimb::Expected<Document> d = errorf("unset");
  d = parse(many);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().text.find("more than 262144 nodes"), std::string::npos) << d.error().text;
}

TEST(YamlHostile, BinaryJunkGivesAnErrorNotACrash) {
  // A fixed seed makes the junk repeatable from run to run.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    // Lengths run from 1 to 512 bytes, with every byte value possible.
    std::string junk(1 + rng() % 512, '\0');
    for (char& c : junk) c = static_cast<char>(rng() % 256);
    auto d = parse(junk);
    // Junk that happens to parse must also decode without crashing; the decoded value is not
    // checked.
    if (!d.ok()) {
      EXPECT_FALSE(d.error().text.empty());
      EXPECT_EQ(d.error().text.find('\n'), std::string::npos);
    } else {
      (void)toValue(root(d));
    }
  }
}


// Takes the third tab-separated column of each row after the header as a path relative to the
// corpus. Rows with fewer than three columns are skipped.
std::vector<std::string> manifestFiles(const std::string& manifest) {
  std::ifstream f(manifest);
  std::vector<std::string> files;
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    if (cols.size() >= 3) files.push_back(cols[2]);
  }
  return files;
}

// Every listed corpus file is valid YAML and must read, except that a
// repeated mapping key is refused on purpose; the broken files and templates
// next to them must either read or fail with a one-line error.
TEST(YamlCorpus, EveryFileReadsOrFailsCleanly) {
  const std::string corpus = NIMB_SHARED_DIR "/corpus";
  // Skips the test when the corpus directory is absent.
  if (!std::filesystem::exists(corpus))
    GTEST_SKIP() << "no workflow corpus at " << corpus << " (configure with -DNIMB_SHARED_DIR=...)";
  std::vector<std::string> valid = manifestFiles(corpus + "/MANIFEST.tsv");
  // Requiring more than 1000 listed files makes an empty or truncated manifest fail instead of
  // passing with nothing read.
  ASSERT_GT(valid.size(), 1000u);
  for (const std::string& file : valid) {
    auto d = parse(readFile(corpus + "/" + file));
    // A listed file may fail only on a repeated key. Every file that parses must also convert to a
    // generic value.
    if (!d.ok()) {
      EXPECT_NE(d.error().text.find("already defined"), std::string::npos)
          << file << ": " << d.error().text;
      continue;
    }
    EXPECT_TRUE(toValue(root(d)).ok()) << file;
  }
  for (const char* extra : {"/invalid/MANIFEST.tsv", "/templates/MANIFEST.tsv"}) {
    std::vector<std::string> files = manifestFiles(corpus + extra);
    ASSERT_FALSE(files.empty()) << extra;
    for (const std::string& file : files) {
      auto d = parse(readFile(corpus + "/" + file));
      // Broken files and templates may either read or fail; only the one-line shape of a failure
      // is checked.
      if (!d.ok()) {
        EXPECT_EQ(d.error().text.find('\n'), std::string::npos) << file;
      }
    }
  }
}

}  // namespace
}  // namespace nimb::workflows::yaml
