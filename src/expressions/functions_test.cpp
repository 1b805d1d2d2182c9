/*
 * Tests the built-in functions end to end through Evaluate, mostly as tables of expression bodies
 * and the show() text expected for each outcome. They cover case-folded text matching, format
 * placeholders, JSON encoding and decoding, job status and case, and budget errors for output that
 * grows by doubling or through shared host data. hashFiles runs against a temporary workspace that
 * the HashFiles fixture builds for each test and removes afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "expressions/expressions.h"
#include "testsupport/expression_show.h"

namespace nimb::expressions {
namespace {

namespace fs = std::filesystem;

struct Row {
  const char* body;
  const char* want;  // show() of Evaluate's outcome
};

// Evaluates each row against the same context and names the body on a mismatch; EXPECT_EQ lets the
// remaining rows run after a failure.
void check(const std::vector<Row>& rows, const Object& ctx = {}) {
  for (const Row& r : rows) EXPECT_EQ(show(Evaluate(r.body, ctx)), r.want) << r.body;
}

TEST(Functions, TextFunctions) {
  // Array search coerces each item, so [1,2] contains '2' and ["A"] contains 'a'. Nested arrays
  // never compare equal, and scalars are searched as text, so 123 contains 2.
  check({
      {"contains('Hello World', 'WORLD')", "true"},
      {"contains(fromJSON('[1,2]'), '2')", "true"},
      {"contains(fromJSON('[\"A\"]'), 'a')", "true"},
      {"contains(fromJSON('[[1]]'), fromJSON('[1]'))", "false"},
      {"contains(fromJSON('{\"a\":1}'), 'a')", "false"},
      {"contains(null, '')", "true"},
      {"contains(123, 2)", "true"},
      {"contains('\u00c9COLE', '\u00e9co')", "true"},
      {"contains('a')", "error: contains expects 2 arguments"},
      {"startsWith('Feature/X', 'feature/')", "true"},
      {"endsWith('a', 'abc')", "false"},
      {"endsWith('file.YML', '.yml')", "true"},
      {"startsWith(fromJSON('[]'), 'arr')", "true"},
      {"startsWith('a', 'b', 'c')", "error: startsWith expects 2 arguments"},
      {"endsWith()", "error: endsWith expects 2 arguments"},
      {"join(fromJSON('[1,\"a\",true,null]'))", "'1,a,true,'"},
      {"join(fromJSON('[1,2]'), ' | ')", "'1 | 2'"},
      {"join(fromJSON('[]'), '-')", "''"},
      {"join('x', '-')", "'x'"},
      {"join(fromJSON('{}'))", "''"},
      {"join(fromJSON('[1,2]'), '-', 'ignored')", "'1-2'"},
      {"join()", "error: join expects at least 1 argument"},
      {"CONTAINS('ab', 'B')", "true"},
      // Simple case folding: the Turkish dotless and dotted i fold to
      // nothing else, while the long s and final sigma meet their plain forms.
      {"contains('\u0130stanbul', 'is')", "false"},
      {"contains('\u0131x', 'IX')", "false"},
      {"startsWith('\u0131x', 'I')", "false"},
      {"endsWith('x\u0130', 'i')", "false"},
      {"contains('\u0130\u0131', '\u0130\u0131')", "true"},
      {"contains('\u03a3\u0391\u03a3', '\u03c2')", "true"},
      {"startsWith('\u017fun', 'SU')", "true"},
      {"Foo()", "error: unknown function \"Foo\""},
  });
}

TEST(Functions, Format) {
  // Placeholders allow spaces and a + sign but not an empty index. A negative index parses and is
  // out of range, while one too big for 64 bits does not parse at all.
  check({
      {"format('{0}-{1}', 'a', 1)", "'a-1'"},
      {"format('{{0}}', 'x')", "'{0}'"},
      {"format('{ 0 }', 'x')", "'x'"},
      {"format('{+0}', 'x')", "'x'"},
      {"format('a}b')", "'a}b'"},
      {"format('{0}{0}', 'ab')", "'abab'"},
      {"format('{0}', 1e21)", "'1000000000000000000000'"},
      {"format('{0}', null)", "''"},
      {"format('{0')", "error: unterminated placeholder in format string"},
      {"format('{a}')", "error: invalid placeholder {a}"},
      {"format('{ a }')", "error: invalid placeholder { a }"},
      {"format('{}', 1)", "error: invalid placeholder {}"},
      {"format('{1}', 'x')", "error: format placeholder {1} out of range"},
      {"format('{-1}', 'x')", "error: format placeholder {-1} out of range"},
      {"format('{99999999999999999999}', 'x')", "error: invalid placeholder {99999999999999999999}"},
      {"format()", "error: format expects at least 1 argument"},
  });
}

TEST(Functions, JSON) {
  // toJSON sorts keys and indents by two spaces. Numbers use the shortest digits that read back:
  // fixed point up to 1e20, exponent form from 1e21 and below 1e-6, and -0 keeps its sign.
  check({
      {"toJSON(fromJSON('{\"b\":1,\"a\":[true]}'))",
       "'{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}'"},
      {"toJSON('<&>')", "'\"<&>\"'"},
      {"toJSON('a\"\\b\n\u2028')", "'\"a\\\"\\\\b\\n\\u2028\"'"},
      {"toJSON(null)", "'null'"},
      {"toJSON(fromJSON('[]'))", "'[]'"},
      {"toJSON(fromJSON('{}'))", "'{}'"},
      {"toJSON(1e21)", "'1e+21'"},
      {"toJSON(0.000001)", "'0.000001'"},
      {"toJSON(1e-7)", "'1e-7'"},
      {"toJSON(-0)", "'-0'"},
      {"toJSON(3)", "'3'"},
      // Shortest digits that read back, laid out in full: not the float's
      // exact binary value (123456789012345677877 here).
      {"toJSON(123456789012345680000)", "'123456789012345680000'"},
      {"toJSON(1e20)", "'100000000000000000000'"},
      {"fromJSON('-0')", "-0"},
      {"toJSON(fromJSON(' -0 '))", "'-0'"},
      // Only numbers written as -0 keep the sign; texts and other numbers
      // around them are not taken for one.
      {"fromJSON('[\"-0\", 0, -0, {\"-0\": -0}, -0.0, -1, 1e-0]')",
       "['-0', 0, -0, {-0: -0}, -0, -1, 1]"},
      {"toJSON(NaN)", "error: json: unsupported value: NaN"},
      {"toJSON(-Infinity)", "error: json: unsupported value: -Inf"},
      {"toJSON()", "error: toJSON expects 1 argument"},
      {"fromJSON(' 1 ')", "1"},
      {"fromJSON('null')", "null"},
      {"fromJSON('{\"a\":{\"b\":[1.5,\"x\"]}}')", "{a: {b: [1.5, 'x']}}"},
      {"fromJSON('12345678901234567890')", "12345678901234567000"},
      {"1e23", "100000000000000000000000"},
      {"fromJSON('{\"k\":1}').k", "1"},
      {"fromJSON('1', 2)", "error: fromJSON expects 1 argument"},
  });
  // Only white space may follow the document; the decoder would stop at a
  // NUL byte and ignore the rest.
  for (std::string text : {std::string("1\0garbage", 9), std::string("[1]\0", 4),
                           std::string("\0", 1), std::string("1 \0 ", 4)}) {
    // The strings are built with explicit lengths so the NUL byte and what follows stay in the
    // text handed to fromJSON.
    Expected<Value> v = Evaluate("fromJSON(x)", Object{{"x", text}});
    ASSERT_FALSE(v.ok()) << show(v);
    EXPECT_TRUE(v.error().text.starts_with("fromJSON: ")) << v.error().text;
  }
  // White space after the document is accepted.
  EXPECT_EQ(show(Evaluate("fromJSON(x)", Object{{"x", "[1] \n\t "}})), "[1]");
  // Empty, unfinished, doubled and overflowing texts, and an array argument whose text is not
  // JSON, each fail with a one-line error starting "fromJSON: ".
  for (const char* bad : {"fromJSON('')", "fromJSON('{')", "fromJSON('1 2')",
                          "fromJSON(fromJSON('[]'))", "fromJSON('1e400')"}) {
    Expected<Value> v = Evaluate(bad, {});
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_TRUE(v.error().text.starts_with("fromJSON: ")) << v.error().text;
    EXPECT_EQ(v.error().text.find('\n'), std::string::npos);
  }
}

TEST(Functions, StatusAndCase) {
  // With no __job_status, success() is true and failure() and cancelled() false, and always takes
  // any arguments. case returns the value after the first true predicate, or else the last
  // argument, and a failing argument fails the call even after a true predicate.
  check({
      {"success()", "true"},
      {"SUCCESS()", "true"},
      {"failure()", "false"},
      {"cancelled()", "false"},
      {"always(1, 2)", "true"},
      {"case(false, 'a', true, 'b', 'c')", "'b'"},
      {"case(false, 'a', 'c')", "'c'"},
      {"case('x')", "'x'"},
      {"case()", "error: case expects an odd number of arguments"},
      {"case(true, 'a')", "error: case expects an odd number of arguments"},
      {"case(1, 'a', 'b')", "error: case predicate 1 must evaluate to a boolean"},
      {"case(false, 'a', 1, 'b', 'c')", "error: case predicate 3 must evaluate to a boolean"},
      {"case(true, 'a', nosuchfn())", "error: unknown function \"nosuchfn\""},
  });
  // A failed job makes success() false and failure() true.
  check({{"success()", "false"}, {"failure()", "true"}, {"always()", "true"}},
        Object{{"__job_status", "failure"}});
  // A cancelled job makes cancelled() true and success() false.
  check({{"cancelled()", "true"}, {"success()", "false"}},
        Object{{"__job_status", "cancelled"}});
  check({{"success()", "true"}, {"failure()", "false"}},
        Object{{"__job_status", "success"}});
  // Status names match exactly, so an upper-case status is none of them.
  check({{"failure()", "false"}}, Object{{"__job_status", "FAILURE"}});
}

// Output that would grow without bound is cut off with an error.
TEST(Functions, GrowthIsBounded) {
  std::string body = "'ab'";
  // Forty doublings of 'ab' would reach 2 × 2^40 bytes.
  for (int i = 0; i < 40; i++) body = "format('{0}{0}', " + body + ")";
  EXPECT_EQ(show(Evaluate(body, {})), "error: expression result too large");
  std::string manyArgs = "format('{0}'";
  std::string big = "'ab'";
  // Each argument is 'ab' doubled 22 times, 2 × 2^22 = 8,388,608 bytes, and twenty of them go to
  // one call.
  for (int i = 0; i < 22; i++) big = "format('{0}{0}', " + big + ")";
  for (int i = 0; i < 20; i++) manyArgs += ", " + big;
  EXPECT_EQ(show(Evaluate(manyArgs + ")", {})), "error: expression result too large");
  std::string json = "'[1]'";
  // Each round doubles the array, so the decoded value would hold 2^30 copies of 1 at its leaves.
  for (int i = 0; i < 30; i++) json = "format('[{0},{0}]', " + json + ")";
  EXPECT_EQ(show(Evaluate("join(fromJSON(" + json + "))", {})),
            "error: expression result too large");
}

// Host data may share one value many times over; its text is bounded too.
TEST(Functions, SharedHostDataIsBounded) {
  // Sharing keeps memory small: after 30 doublings the array reaches 2^30 copies of one 1000-byte
  // string, about 10^12 bytes of text.
  Value v = Array{std::string(1000, 'x')};
  for (int i = 0; i < 30; i++) v = Array{v, v};
  const Object ctx{{"v", v}};
  // Encoding the whole value and joining elements selected deep inside it must both hit the
  // budget.
  for (const char* body : {"toJSON(v)", "join(v.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*)"}) {
    EXPECT_EQ(show(Evaluate(body, ctx)), "error: expression result too large") << body;
  }
}

TEST(Functions, DeepJSONIsRefused) {
  // Nesting one hundred thousand levels deep must be refused with a fromJSON error.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Expected<Value> v = Evaluate("fromJSON(x)", Object{{"x", deep}});
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().text.starts_with("fromJSON: "));
}

class HashFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so tmpl then names the new directory.
    char tmpl[] = "/tmp/nimb-hashfiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    write("a.lock", "alpha");
    write("sub/b.lock", "beta");
    write("sub/deep/c.txt", "gamma");
    // A directory and a dangling link, both named *.lock, check that only regular files are
    // hashed.
    fs::create_directories(root_ / "dir.lock");
    fs::create_symlink(root_ / "missing", root_ / "broken.lock");
    // The reserved key passes the workspace root to hashFiles.
    ctx_ = Object{{"__workspace", root_.string()}};
  }
  // remove_all deletes the links themselves, not their targets.
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // Parent folders are created first so nested paths such as sub/deep/c.txt can be written.
    std::ofstream(root_ / rel) << text;
  }
  std::string eval(const std::string& body) { return show(Evaluate(body, ctx_)); }

  fs::path root_;
  Object ctx_;
};

// sha256(sha256("alpha") || sha256("beta")), files in path order.
constexpr const char* kAlphaBeta =
    "'8450e9a90d144185def662fffc477da5e0325d80be5de388ec20d9c58d6c72d0'";
// Expected whenever no regular file matches, as the *.none and dir.lock cases show.
constexpr const char* kEmpty =
    "'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'";

TEST_F(HashFiles, MatchesAndHashes) {
  // The recursive pattern finds a.lock and sub/b.lock but not the directory or the dangling link.
  EXPECT_EQ(eval("hashFiles('**/*.lock')"), kAlphaBeta);
  // Patterns in any order, repeated or overlapping, are expected to give the same digest as the
  // two matched files.
  EXPECT_EQ(eval("hashFiles('sub/b.lock', '*.lock')"), kAlphaBeta);  // order-free
  EXPECT_EQ(eval("hashFiles('**/*.lock', 'a.lock', '{a,sub/b}.lock')"), kAlphaBeta);
  EXPECT_EQ(eval("hashFiles('*.none')"), kEmpty);
  EXPECT_EQ(eval("hashFiles('dir.lock', 'broken.lock')"), kEmpty);
  // '**' also takes sub/deep/c.txt, so the digest changes.
  EXPECT_NE(eval("hashFiles('**')"), kAlphaBeta);
  EXPECT_EQ(eval("hashFiles('[')"), "error: hashFiles: invalid pattern \"[\": syntax error in pattern");
  EXPECT_EQ(eval("hashFiles()"), "error: hashFiles expects at least 1 pattern");
}

TEST_F(HashFiles, StaysInsideWorkspace) {
  ctx_ = Object{{"__workspace", (root_ / "sub").string()}};
  // With sub as the workspace, paths that climb out with .. match nothing.
  EXPECT_EQ(eval("hashFiles('../a.lock')"), kEmpty);
  EXPECT_EQ(eval("hashFiles('deep/../../a.lock')"), kEmpty);
  // A leading / is read from the workspace root, not the file system root.
  EXPECT_EQ(eval("hashFiles('/b.lock')"), eval("hashFiles('b.lock')"));
}

// Links are resolved: a file or folder linked from outside the workspace
// is not hashed, one linked from inside is.
TEST_F(HashFiles, LinksLeavingTheWorkspaceAreNotFollowed) {
  ctx_ = Object{{"__workspace", (root_ / "sub").string()}};
  const std::string onlyBeta = eval("hashFiles('b.lock')");
  // out.lock and up lead outside sub, while same.lock is a relative link to b.lock inside it.
  fs::create_symlink(root_ / "a.lock", root_ / "sub/out.lock");
  fs::create_directory_symlink(root_, root_ / "sub/up");
  fs::create_symlink("b.lock", root_ / "sub/same.lock");
  EXPECT_EQ(eval("hashFiles('out.lock', 'up/a.lock')"), kEmpty);
  // '*.lock' picks up b.lock and same.lock but not out.lock.
  EXPECT_EQ(eval("hashFiles('*.lock')"), eval("hashFiles('b.lock', 'same.lock')"));
  EXPECT_NE(eval("hashFiles('same.lock')"), kEmpty);
  EXPECT_NE(onlyBeta, kEmpty);
}

TEST(HashFilesWithoutWorkspace, FailsWhateverTheArguments) {
  const char* msg =
      "error: hashFiles is only available in step-level expressions running on a runner "
      "(not in job if:, outputs evaluated server-side, or other contexts without a workspace)";
  // The workspace error comes first even with no patterns.
  check({{"hashFiles('**/*.lock')", msg}, {"hashFiles()", msg}});
  check({{"hashFiles('x')", msg}}, Object{{"__workspace", ""}});
  // A non-string workspace reads as empty text and fails the same way.
  check({{"hashFiles('x')", msg}}, Object{{"__workspace", 1}});
}

}  // namespace
}  // namespace nimb::expressions
