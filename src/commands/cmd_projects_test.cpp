/*
 * Runs the projects command against a RecordingServer from the ServerTest fixture, which also
 * supplies ctx. TestCli wraps a Cli pointed at that server and captures its output, and passing
 * true as its second argument selects JSON. The fixtures kBoth and kLocal differ in their sources:
 * the first has both a repository address and a local path, the second only a local path and no
 * created_at. Each test checks argument errors before any request, the request body sent, and the
 * exact table or JSON printed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "commands/commands.h"
#include "testsupport/recording_server.h"
#include "testsupport/scoped_env.h"

namespace nimb {
namespace {

using ::testing::HasSubstr;
using testing_support::RecordingServer;
using testing_support::TestCli;
using json = nlohmann::json;

class ProjectsTest : public testing_support::ServerTest {};

constexpr const char* kBoth = R"({"id":"p1","slug":"both","name":"Both",
  "repo_url":"https://git.example/o/both","local_path":"/src/both",
  "default_branch":"main","created_at":"2026-01-02T03:04:05Z"})";
constexpr const char* kLocal = R"({"id":"p2","slug":"loc","name":"Local",
  "local_path":"/src/loc","default_branch":"dev"})";

TEST_F(ProjectsTest, UsageUnknownAndMissingSlug) {
  TestCli t(srv);
  t.c.project = "dflt";  // a default project is no stand-in for the slug
  EXPECT_EQ(cmdProjects(t.c, ctx, {}).error().text,
            "usage: nimb projects list|show|create|sync|workflows");
  EXPECT_EQ(cmdProjects(t.c, ctx, {"drop"}).error().text,
            "unknown projects subcommand \"drop\"");
  // Every subcommand that takes a slug fails without one, before the server is asked.
  for (const char* sub : {"show", "get", "sync", "workflows"}) {
    EXPECT_EQ(cmdProjects(t.c, ctx, {sub}).error().text,
              "missing project slug argument");
  }
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(ProjectsTest, ListShowsTheAddressBeforeTheLocalPath) {
  srv.on("GET", "/projects", 200,
         std::string(R"({"projects":[)") + kBoth + "," + kLocal + "]}");
  TestCli t(srv);
  ASSERT_TRUE(cmdProjects(t.c, ctx, {"list"}).ok());
  // kBoth shows its address while kLocal falls back to its local path.
  EXPECT_EQ(t.out.str(),
            "SLUG  NAME   SOURCE                      BRANCH\n"
            "both  Both   https://git.example/o/both  main\n"
            "loc   Local  /src/loc                    dev\n");

  TestCli j(srv, true);
  ASSERT_TRUE(cmdProjects(j.c, ctx, {"list"}).ok());
  json got = json::parse(j.out.str());
  // A field missing from the answer comes back as an empty string in JSON, while a present
  // timestamp passes through unchanged.
  EXPECT_EQ(got[1]["repo_url"], "");
  EXPECT_EQ(got[0]["created_at"], "2026-01-02T03:04:05Z");
}

TEST_F(ProjectsTest, ShowJoinsBothSourcesAndListsWorkflows) {
  srv.on("GET", "/projects/both", 200,
         std::string(R"({"project":)") + kBoth +
             R"(,"workflows":[{"id":"w1","name":"CI","path":".github/workflows/ci.yml"}]})");
  TestCli t(srv);
  // get behaves the same as show.
  ASSERT_TRUE(cmdProjects(t.c, ctx, {"get", "both"}).ok());
  // The project header comes first, then the workflow table from the same answer.
  EXPECT_EQ(t.out.str(),
            "Both (both)\n"
            "  source: https://git.example/o/both/src/both  branch: main\n"
            "ID  NAME  PATH\n"
            "w1  CI    .github/workflows/ci.yml\n");
}

TEST_F(ProjectsTest, CreateChecksOptionsThenSendsEveryKey) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An empty --slug= or empty source values count as missing, just as absent options do.
  const Case bad[] = {
      {{"create", "--local-path", "/x"}, "--slug is required"},
      {{"create", "--slug=", "--local-path", "/x"}, "--slug is required"},
      {{"create", "--slug", "s"}, "--repo-url or --local-path is required"},
      {{"create", "--slug", "s", "--repo-url", "", "--local-path="},
       "--repo-url or --local-path is required"},
  };
  TestCli t(srv);
  for (const Case& c : bad) {
    EXPECT_EQ(cmdProjects(t.c, ctx, c.args).error().text, c.err);
  }
  // None of the bad cases reaches the server.
  EXPECT_TRUE(srv.seen().empty());

  srv.on("POST", "/projects", 201, std::string(R"({"project":)") + kLocal + "}");
  // The stray positional ignored is dropped; the body still carries all six keys, empty where not
  // given.
  ASSERT_TRUE(cmdProjects(t.c, ctx, {"create", "ignored", "--slug", "loc",
                                     "--local-path", "/src/loc"}).ok());
  EXPECT_EQ(t.out.str(), "project loc created\n");
  EXPECT_EQ(json::parse(srv.seen().back().body),
            json::parse(R"({"slug":"loc","name":"","repo_url":"",
              "repo_full_name":"","local_path":"/src/loc","default_branch":""})"));
}

TEST_F(ProjectsTest, SyncTableWithDiagnosticRows) {
  srv.on("POST", "/projects/demo/sync", 200, R"({"sha":"abc123","workflows":[
    {"path":".github/workflows/ci.yml","name":"CI","valid":true,"diagnostics":[]},
    {"path":".github/workflows/bad.yml","name":"Bad","valid":false,"diagnostics":[
      {"level":"error","code":"unknown-key","message":"key \"foo\" is not known"},
      {"level":"warning","code":"w","message":"m"}]}]})");
  TestCli t(srv);
  ASSERT_TRUE(cmdProjects(t.c, ctx, {"sync", "demo"}).ok());
  // Sync posts an empty object.
  EXPECT_EQ(srv.seen().back().body, "{}");
  // Each diagnostic becomes a row under its workflow, with its level and code in STATUS and its
  // message in DIAGS.
  EXPECT_EQ(t.out.str(),
            "synced at abc123\n"
            "PATH                       NAME  STATUS              DIAGS\n"
            ".github/workflows/ci.yml   CI    ok                  0\n"
            ".github/workflows/bad.yml  Bad   invalid             2\n"
            "                                 error: unknown-key  key \"foo\" is not known\n"
            "                                 warning: w          m\n");
}

TEST_F(ProjectsTest, WorkflowsAndErrorsPassThrough) {
  srv.on("GET", "/projects/demo/workflows", 200,
         R"({"workflows":[{"id":"w1","name":"CI","path":"ci.yml"}]})");
  TestCli t(srv);
  ASSERT_TRUE(cmdProjects(t.c, ctx, {"workflows", "demo"}).ok());
  EXPECT_EQ(t.out.str(), "ID  NAME  PATH\nw1  CI    ci.yml\n");
  Status st = cmdProjects(t.c, ctx, {"show", "nope"});
  // No route is registered for nope, so the server's error text is returned as it is.
  EXPECT_EQ(st.error().text, "not_found: no route");
}

}  // namespace
}  // namespace nimb
