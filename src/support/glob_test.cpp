/*
 * Tests matchName against a table of single names and against malformed patterns. It then tests
 * glob on a small tree built in a fresh temporary directory, which each Glob test uses as its
 * working directory. The cases cover "**" at any depth, path cleaning, links to directories with
 * cycles and chains, names that are not UTF-8, unreadable directories, and globIn's literal
 * directory.
 */
#include "support/glob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/as_nobody.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;

// The rows pin down that '*' takes a leading dot, that '.' and '(' are literal, that ',' and '}'
// outside braces are literal, and that a byte that is not UTF-8 counts as one character.
TEST(MatchName, Table) {
  struct {
    const char* pattern;
    const char* name;
    bool want;
  } rows[] = {
      {"*.yml", "ci.yml", true},
      {"*.yml", ".hidden.yml", true},
      {"*.yml", "ci.yaml", false},
      {"*.y?ml", "ci.yaml", true},
      {"*.{yml,yaml}", "ci.yaml", true},
      {"*.{yml,yaml}", "ci.json", false},
      {"{a,b{c,d}}", "bd", true},
      {"[abc]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"?", "\u00e9", true},  // one character, two bytes
      {"a.b", "axb", false},   // the point is literal
      {"(a|b)", "a", false},
      {"a,b", "a,b", true},
      {"a}", "a}", true},
      {"*", "", true},
      // Nothing but a written "/" crosses an element boundary.
      {"*", "a/b", false},
      {"a*b", "a/b", false},
      {"?", "/", false},
      {"a?b", "a/b", false},
      {"[!x]", "/", false},
      {"[^x]", "/", false},
      {"a[!x]b", "a/b", false},
      {"*/*", "a/b", true},
      // Names that are not UTF-8 are matched byte for byte.
      {"*", "\xff\xfe", true},
      {"?", "\xff", true},
      {"?", "\xff\xfe", false},
      {"a?c", "a\xe9" "c", true},
      {"*.go", "caf\xe9_test.go", true},
      {"caf\xe9*", "caf\xe9_test.go", true},
      {"caf\xe9*", "caf\xc3\xa9_test.go", false},
      {"[!a]", "\x80", true},
  };
  for (const auto& r : rows) {
    Expected<bool> m = matchName(r.pattern, r.name);
    ASSERT_TRUE(m.ok()) << r.pattern;
    EXPECT_EQ(*m, r.want) << r.pattern << " " << r.name;
  }
}

TEST(MatchName, MalformedPatterns) {
  // The list covers unclosed classes and braces, a trailing backslash inside and outside a class,
  // and a reversed range. glob on "x/" plus the pattern fails while compiling, before x is looked
  // for.
  for (const char* p : {"[", "[a", "[!", "{a,b", "a\\", "[z-a]", "[a\\"}) {
    Expected<bool> m = matchName(p, "a");
    ASSERT_FALSE(m.ok()) << p;
    EXPECT_EQ(m.error().text, "syntax error in pattern");
    EXPECT_FALSE(glob(std::string("x/") + p).ok()) << p;
  }
}

class Glob : public ::testing::Test {
 protected:
  // Relative patterns give relative matches because the temporary directory becomes the working
  // directory. src/dir_test.go is a directory, to show that directories match like files, and
  // .hidden shows that names starting with a dot are reached.
  void SetUp() override {
    char tmpl[] = "/tmp/nimb-glob-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    prev_ = fs::current_path();
    fs::current_path(root_);
    for (const char* f : {"top_test.go", "src/a_test.go", "src/pkg/b_test.go",
                          "src/pkg/deep/c_test.go", "src/pkg/readme.md",
                          ".hidden/h_test.go", "target/t_test.go"})
      touch(f);
    fs::create_directory("src/dir_test.go");
  }
  // The working directory is restored first. The owner bits on locked come back before remove_all,
  // which could not empty an unreadable directory; ec_ absorbs the error when no test made locked.
  void TearDown() override {
    fs::current_path(prev_);
    fs::permissions(root_ / "locked", fs::perms::owner_all, fs::perm_options::add,
                    ec_);
    fs::remove_all(root_);
  }
  static void touch(const std::string& rel) {
    fs::create_directories(fs::path(rel).parent_path().empty()
                               ? fs::path(".")
                               : fs::path(rel).parent_path());
    std::ofstream(rel) << "x";
  }
  // glob gives no order, so results are sorted before comparing; a failed glob is recorded and
  // then compared as empty.
  static std::vector<std::string> sorted(const char* pattern) {
    Expected<std::vector<std::string>> r = glob(pattern);
    EXPECT_TRUE(r.ok()) << pattern;
    if (!r.ok()) return {};
    std::sort(r->begin(), r->end());
    return *r;
  }

  fs::path root_, prev_;
  std::error_code ec_;
};

using V = std::vector<std::string>;

TEST_F(Glob, DoubleStarMatchesAnyDepthIncludingNone) {
  // A leading "**" also stands for no directory, which is why top_test.go is listed.
  EXPECT_EQ(sorted("**/*_test.go"),
            (V{".hidden/h_test.go", "src/a_test.go", "src/dir_test.go", "src/pkg/b_test.go",
               "src/pkg/deep/c_test.go", "target/t_test.go", "top_test.go"}));
  EXPECT_EQ(sorted("src/**/*_test.go"),
            (V{"src/a_test.go", "src/dir_test.go", "src/pkg/b_test.go",
               "src/pkg/deep/c_test.go"}));
  EXPECT_EQ(sorted("src/**/deep/*.go"), (V{"src/pkg/deep/c_test.go"}));
  // A trailing "**" lists every path below src/pkg, directories included, but not src/pkg itself.
  EXPECT_EQ(sorted("src/pkg/**"),
            (V{"src/pkg/b_test.go", "src/pkg/deep", "src/pkg/deep/c_test.go",
               "src/pkg/readme.md"}));
}

TEST_F(Glob, SingleLevelAndCleaning) {
  EXPECT_EQ(sorted("*_test.go"), (V{"top_test.go"}));
  // One element after the fixed part bounds the depth at one, so files in src/pkg are not listed.
  EXPECT_EQ(sorted("src/*"), (V{"src/a_test.go", "src/dir_test.go", "src/pkg"}));
  EXPECT_EQ(sorted("./src//pkg/./*.md"), (V{"src/pkg/readme.md"}));
  EXPECT_EQ(sorted("src/pkg/../*.go"), (V{"src/a_test.go", "src/dir_test.go"}));
  EXPECT_EQ(sorted("src/{a,pkg/b}_test.go"), (V{"src/a_test.go", "src/pkg/b_test.go"}));
  EXPECT_EQ(sorted("src/[ab]_test.go"), (V{"src/a_test.go"}));
  EXPECT_EQ(sorted("src/a_test.go"), (V{"src/a_test.go"}));  // no pattern characters
  EXPECT_EQ(sorted("src/none.go"), V{});
  // A fixed part that is not a directory gives no matches rather than an error.
  EXPECT_EQ(sorted("nosuchdir/**"), V{});
  // An absolute pattern walks from its absolute fixed part, so its matches come back absolute.
  std::string abs = (root_ / "src" / "*.go").string();
  EXPECT_EQ(sorted(abs.c_str()),
            (V{(root_ / "src/a_test.go").string(), (root_ / "src/dir_test.go").string()}));
}

TEST_F(Glob, LinksToDirectoriesFollowedWithoutCycles) {
  // target lies outside src, so its file appears under the link's path. The up link leads back to
  // src, which was already walked, so nothing below it appears.
  fs::create_directory_symlink(root_ / "target", "src/pkg/link");
  fs::create_directory_symlink(root_ / "src", "src/pkg/deep/up");  // a cycle
  V got = sorted("src/**/*_test.go");
  EXPECT_EQ(got, (V{"src/a_test.go", "src/dir_test.go", "src/pkg/b_test.go",
                    "src/pkg/deep/c_test.go", "src/pkg/link/t_test.go"}));
}

// Every directory is walked once, however many links lead to it: a chain
// of folders each linking twice to the next would otherwise double the
// walk at every level. A directory is listed under its own path.
TEST_F(Glob, DirectoriesReachedTwiceAreWalkedOnce) {
  // The links point at absolute paths, so they resolve from anywhere. Exactly 40 results means no
  // file was listed a second time through an x or y link.
  const int kLevels = 40;
  for (int i = 0; i < kLevels; i++) {
    fs::path dir = "chain/d" + std::to_string(i);
    fs::create_directories(dir);
    touch((dir / "f_test.go").string());
    if (i > 0) {
      fs::path prev = "chain/d" + std::to_string(i - 1);
      fs::create_directory_symlink(fs::absolute(dir), prev / "x");
      fs::create_directory_symlink(fs::absolute(dir), prev / "y");
    }
  }
  V got = sorted("chain/**/f_test.go");
  ASSERT_EQ(got.size(), static_cast<size_t>(kLevels));
  for (int i = 0; i < kLevels; i++)
    EXPECT_EQ(std::count(got.begin(), got.end(),
                         "chain/d" + std::to_string(i) + "/f_test.go"), 1) << i;
}

// A file whose name is not UTF-8 is found like any other.
TEST_F(Glob, NamesThatAreNotUtf8AreFound) {
  // \xe9 is a single Latin-1 byte and \xff\xfe is never valid UTF-8; both must still match "*".
  touch("src/caf\xe9_test.go");
  touch("src/\xff\xfe_test.go");
  EXPECT_EQ(sorted("src/*_test.go"),
            (V{"src/a_test.go", "src/caf\xe9_test.go", "src/dir_test.go",
               "src/\xff\xfe_test.go"}));
}

TEST_F(Glob, UnreadableDirectoriesPassedOver) {
  touch("locked/l_test.go");
  fs::permissions("locked", fs::perms::none);
  // asNobody returns the lambda's string, so any listing shows up as "listed" instead of an empty
  // string.
  testing_support::giveToNobody(root_);  // permissions do not bind root
  EXPECT_EQ(testing_support::asNobody([&] {
              return sorted("locked/*") == V{} && sorted("*/l_test.go") == V{} ? "" : "listed";
            }),
            "");
}

TEST(GlobIn, DirectoryTakenLiterally) {
  // The directory name holds "[x]", which would be a class if it were read as a pattern.
  char tmpl[] = "/tmp/nimb-glob[x]-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  std::ofstream(dir / "f.txt") << "x";
  Expected<std::vector<std::string>> r = globIn(dir.string(), "*.txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::vector<std::string>{(dir / "f.txt").string()});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimb
