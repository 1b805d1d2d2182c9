/*
 * Tests the option, environment and file precedence for the server, that each field resolves on
 * its own, and the two requireAuth errors in their order. It also tests the project choice and the
 * --json switch. Each case pins all three variables with ScopedEnv so the caller's environment
 * cannot change the result.
 */
#include "shell/cli.h"

#include <sstream>

#include <gtest/gtest.h>

#include "testsupport/scoped_env.h"

namespace nimb {
namespace {

using testing_support::ScopedEnv;

// An empty optional means the variable is absent, as opposed to set to an empty string.
const std::optional<std::string> kUnset;

Cli withFile() {
  Cli c;
  c.cfg = {"file-server", "file-token", "", "file-project"};
  return c;
}

TEST(Resolve, OptionThenEnvironmentThenFile) {
  struct Case {
    std::string option;
    std::optional<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"opt", "env", "opt"},
      {"", "env", "env"},  // an empty option counts as not given
      {"", "", "file-server"},
      {"", kUnset, "file-server"},
  };
  for (const auto& k : cases) {
    ScopedEnv env({{"NIMB_SERVER", k.env}, {"NIMB_TOKEN", kUnset},
                   {"NIMB_PROJECT", kUnset}});
    Cli c = withFile();
    c.server = k.option;
    EXPECT_EQ(c.serverOrConfig(), k.want);
    EXPECT_EQ(c.server, k.option);  // serverOrConfig changes nothing
    ASSERT_TRUE(c.resolve().ok());
    EXPECT_EQ(c.server, k.want);
  }
}

TEST(Resolve, EachFieldOnItsOwn) {
  ScopedEnv env({{"NIMB_SERVER", kUnset}, {"NIMB_TOKEN", "env-token"},
                 {"NIMB_PROJECT", kUnset}});
  Cli c = withFile();
  c.project = "opt-project";
  ASSERT_TRUE(c.requireAuth().ok());
  EXPECT_EQ(c.server, "file-server");
  EXPECT_EQ(c.token, "env-token");
  EXPECT_EQ(c.project, "opt-project");
  EXPECT_EQ(c.cfg.token, "file-token");  // the file's record is untouched
}

TEST(RequireAuth, NoServerThenNoToken) {
  ScopedEnv env({{"NIMB_SERVER", kUnset}, {"NIMB_TOKEN", kUnset},
                 {"NIMB_PROJECT", kUnset}});
  Cli c;
  // A token alone is not enough: the missing server is reported before anything about the token.
  c.token = "t";
  Status s = c.requireAuth();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text,
            "no server configured — `nimb login --server <url>` or set "
            "NIMB_SERVER");

  Cli d;
  d.server = "http://127.0.0.1:1";
  ASSERT_TRUE(d.resolve().ok());  // no token is fine for resolve
  s = d.requireAuth();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "not logged in — `nimb login` or set NIMB_TOKEN");
}

TEST(ProjectSlug, OwnOptionThenResolvedProject) {
  Cli c;
  Flags own;
  own.opts["project"] = "own";
  c.project = "resolved";
  EXPECT_EQ(*c.projectSlug(own), "own");
  EXPECT_EQ(*c.projectSlug(Flags{}), "resolved");
  c.project.clear();
  auto r = c.projectSlug(Flags{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "set --project or nimb config set project <slug>");
}

TEST(OrJSON, PrintsJSONOnlyUnderTheSwitch) {
  std::ostringstream out;
  Cli c;
  c.out = &out;
  ojson v = {{"id", "<1>"}};
  bool rendered = false;
  c.orJSON(v, [&] { rendered = true; });
  EXPECT_TRUE(rendered);
  EXPECT_EQ(out.str(), "");

  c.json = true;
  rendered = false;
  c.orJSON(v, [&] { rendered = true; });
  EXPECT_FALSE(rendered);
  EXPECT_EQ(out.str(), "{\n  \"id\": \"\\u003c1\\u003e\"\n}\n");
}

}  // namespace
}  // namespace nimb
