// Container isolation: the engine's command lines, checked through a
// stand-in engine that records them and runs `exec` commands on the host.
#include <filesystem>

#include "testsupport/runner_executor.h"

namespace nimb::runner::testing_support {
namespace {

// Appends its arguments to a "calls" file beside itself. For exec it applies -w and -e, then
// shifts away the container name (the first other word) and runs the rest on the host. Every other
// subcommand just succeeds.
const char* kStandIn = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls"
if [ "$1" = exec ]; then
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      -w) cd "$2"; shift 2 ;;
      -e) export "$2"; shift 2 ;;
      *) shift; break ;;
    esac
  done
  exec "$@"
fi
)";

// Sets a plan image and one service with every field startEngineJob reads, so the service's run
// line can be checked in full.
JobOrder withServices(JobOrder s) {
  s.plan["image"] = "node:20";
  s.plan["services"] = {{{"name", "db"},
                         {"image", "postgres:16"},
                         {"env", {{"POSTGRES_PASSWORD", "pw"}}},
                         {"ports", {"5432:5432"}},
                         {"volumes", {"/data:/var/lib/postgresql/data"}},
                         {"options", {"--health-cmd pg_isready"}}}};
  return s;
}

// Under the default host isolation, a service fails the job before any step finishes, and so does
// a container object. A bare plan image still runs, with a line saying it is unused.
TEST_F(ExecutorTest, HostIsolationRefusesContainersAndSaysTheImageIsUnused) {
  JobResult r = run(withServices(jobOf({runStep("echo hi")})));
  EXPECT_EQ(r.conclusion, "failure");
  EXPECT_EQ(r.error,
            "this job uses service or job containers, which need a container engine: start the "
            "runner with --isolation docker or --isolation podman");
  EXPECT_TRUE(sink.finished.empty());

  JobOrder plain = jobOf({runStep("echo hi")});
  plain.plan["image"] = "ubuntu:24.04";
  plain.container = {{"image", "ubuntu:24.04"}};
  EXPECT_EQ(run(plain).conclusion, "failure");
  plain.container = nullptr;
  sink.logs.clear();
  EXPECT_EQ(run(plain).conclusion, "success");
  EXPECT_NE(sink.logs[0].find("the image ubuntu:24.04 is not used"), std::string::npos);
}

TEST_F(ExecutorTest, EngineCommandLines) {
  std::string engine = root + "/engine";
  writeFile(engine, kStandIn);
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
  opts.isolation = Isolation::Podman;
  opts.engine = engine;
  JobOrder s = withServices(jobOf({runStep("echo in=$PWD v=$V", {{"env", {{"V", "1"}}}})}));
  s.container = {{"image", "node:20"}, {"options", "--cpus 2"}, {"env", {{"NODE_ENV", "test"}}}};
  JobResult r = run(s);
  EXPECT_EQ(r.conclusion, "success") << sink.logs[0] << sink.logs[1];
  std::string calls = readFile(root + "/calls");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = calls.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(calls.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 6u) << calls;
  // The network name is random, so it is read back from the first call and reused in the expected
  // lines.
  std::string net = lines[0].substr(std::string("network create ").size());
  EXPECT_EQ(lines[0], "network create " + net);
  EXPECT_EQ(lines[1], "run -d --name " + net + "-db --network " + net +
                          " --network-alias db -e POSTGRES_PASSWORD=pw -p 5432:5432 -v "
                          "/data:/var/lib/postgresql/data --health-cmd pg_isready postgres:16");
  // Only a prefix is checked, since the mount path contains the randomly named job folder.
  EXPECT_EQ(lines[2].rfind("run -d --name " + net + "-job --network " + net + " -v ", 0), 0u)
      << lines[2];
  EXPECT_NE(lines[2].find(" -e NODE_ENV=test --cpus 2 --entrypoint tail node:20 -f /dev/null"),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3].rfind("exec -w /", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find(" -e V=1 "), std::string::npos);
  // The step's script runs through bash with these flags inside the job container.
  EXPECT_NE(lines[3].find(" " + net + "-job bash --noprofile --norc -eo pipefail "), std::string::npos);
  EXPECT_EQ(lines[4], "rm -f " + net + "-db " + net + "-job");
  EXPECT_EQ(lines[5], "network rm " + net);
  // Because exec ran on the host after a cd to its -w folder, $PWD shows the workspace, and V
  // reached the step through -e.
  EXPECT_NE(sink.logs[1].find("in=/"), std::string::npos);
  EXPECT_NE(sink.logs[1].find("/workspace v=1"), std::string::npos) << sink.logs[1];
}

// A JobOrder passed through JSON text must come back identical. A string "attempt" must give the
// wrong-type error, and an unknown kind "ftp" must be rejected.
TEST(JobOrderJSON, RoundTripAndTypeErrors) {
  JobOrder s;
  s.runId = "r1";
  s.jobKey = "test (linux)";
  s.attempt = 2;
  s.plan = {{"steps", json::array()}};
  s.secrets = {{"T", "v"}};
  s.source = {JobSource::Kind::GitCommit, "/src", "abc", ""};
  s.shard = 1;
  s.shards = 4;
  Expected<JobOrder> back = jobOrderFromJSON(json::parse(toJSON(s).dump()));
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(toJSON(*back), toJSON(s));
  EXPECT_EQ(back->source.kind, JobSource::Kind::GitCommit);

  json bad = toJSON(s);
  bad["attempt"] = "two";
  EXPECT_EQ(jobOrderFromJSON(bad).error().text, "job order: field \"attempt\" has the wrong type");
  bad = toJSON(s);
  bad["source"]["kind"] = "ftp";
  EXPECT_FALSE(jobOrderFromJSON(bad).ok());
  bad.erase("plan");
  // Kind is set back to a known name so the missing plan is the first error reached.
  bad["source"]["kind"] = "none";
  EXPECT_EQ(jobOrderFromJSON(bad).error().text, "job order: field \"plan\" is missing");
}

}  // namespace
}  // namespace nimb::runner::testing_support
