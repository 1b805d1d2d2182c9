// The one version of the binary, the package and the man pages, as the
// build derives it from `git describe`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "testsupport/e2e/run.h"

namespace nimb::e2e {
namespace {

using ::testing::MatchesRegex;
using nimb::testing_support::TempDir;

// A scratch folder that the test turns into a git checkout step by step, plus a second folder that
// holds the cmake script so the script is never a file inside the checkout.
struct Repo {
  TempDir dir;
  TempDir scripts;
  // Commits need an author and committer identity, and pointing the global config at /dev/null
  // keeps the developer's own git settings from changing what git does here.
  std::map<std::string, std::string> env = {{"GIT_AUTHOR_NAME", "t"},      {"GIT_AUTHOR_EMAIL", "t@t"},
                                            {"GIT_COMMITTER_NAME", "t"},   {"GIT_COMMITTER_EMAIL", "t@t"},
                                            {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  void git(std::vector<std::string> args) const {
    // Putting the binary and `-C dir` in front makes every git command act on the checkout,
    // whatever the test's working directory is.
    args.insert(args.begin(), {"/usr/bin/git", "-C", dir.path()});
    RunResult r = run(args, env);
    // ASSERT_EQ in a void helper only leaves git(), so the test goes on after a failed git command
    // and reports it as a failure.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // What the build would call this checkout, from cmake/NimbVersion.cmake.
  std::string version() const {
    std::string script = scripts.path() + "/print-version.cmake";
    writeFile(script,
              "include(" NIMB_SOURCE_DIR "/cmake/NimbVersion.cmake)\n"
              "nimb_version(v 0.1.0)\nmessage(\"${v}\")\n");
    // cmake runs with its working directory in the checkout, so git describe inside
    // NimbVersion.cmake sees this repository; message() writes to standard error, hence r.err
    // below.
    RunResult r = runIn(dir.path(), {"/usr/bin/cmake", "-P", script}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string v = r.err;
    // message() ends its output with a newline, which is not part of the version.
    if (!v.empty() && v.back() == '\n') v.pop_back();
    // Every version this helper returns must also be accepted by dpkg, because the package uses
    // the same string.
    EXPECT_EQ(run({"/usr/bin/dpkg", "--validate-version", v}).status, 0) << v << " is no Debian version";
    return v;
  }
};

TEST(Version, FromGitDescribe) {
  Repo repo;
  EXPECT_EQ(repo.version(), "0.1.0") << "not a checkout: the base";
  repo.git({"init", "-q"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "one"});
  EXPECT_THAT(repo.version(), MatchesRegex("0\\.1\\.0-0-g[0-9a-f]{7}")) << "no tag: the base and the commit";
  repo.git({"tag", "v0.2.0"});
  EXPECT_EQ(repo.version(), "0.2.0") << "a tag: its name without the v";
  repo.git({"commit", "-q", "--allow-empty", "-m", "two"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "three"});
  std::string after = repo.version();
  EXPECT_THAT(after, MatchesRegex("0\\.2\\.0-2-g[0-9a-f]{7}"));
  // The version two commits past a tag must sort after the tag's own version, e.g. 0.2.0 lt
  // 0.2.0-2-gabc1234.
  EXPECT_EQ(run({"/usr/bin/dpkg", "--compare-versions", "0.2.0", "lt", after}).status, 0);
  repo.git({"tag", "release-x"});
  EXPECT_EQ(repo.version(), after) << "only version tags count";
  repo.git({"tag", "0.3.0"});
  // A tag without the leading v counts as a version tag too.
  EXPECT_EQ(repo.version(), "0.3.0");
}

}  // namespace
}  // namespace nimb::e2e
