/*
 * Test helpers for the job executor. runStep and usesStep build step JSON. ExecutorTest gives each
 * test a fresh temporary root under /tmp with workRoot inside it. jobOf wraps steps into a
 * JobOrder for job "build" of run "run-1", and run passes it through runJob into a MemorySink,
 * failing the test when runJob returns an error.
 */
#pragma once
// Builds job orders from a few steps and runs them on the host against an
// in-memory sink, in a fresh work folder per test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runner/executor.h"
#include "testsupport/runner_sink.h"

namespace nimb::runner::testing_support {

using nlohmann::json;

// extra is merged with update, so its keys override "run".
inline json runStep(const std::string& script, json extra = json::object()) {
  json s = {{"run", script}};
  s.update(extra);
  return s;
}

inline json usesStep(const std::string& uses, json with = json::object(),
                     json extra = json::object()) {
  json s = {{"uses", uses}, {"with", with}};
  s.update(extra);
  return s;
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of tmpl, and root keeps the created path.
    char tmpl[] = "/tmp/nimb-runner-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    opts.workRoot = root + "/work";
    opts.runnerName = "test-runner";
    opts.killGraceMs = 200;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload means a failed cleanup does not throw.
    std::filesystem::remove_all(root, ec);
  }

  JobOrder jobOf(json steps, json jobExtra = json::object()) {
    JobOrder s;
    s.runId = "run-1";
    s.jobId = "build";
    s.jobKey = "build";
    s.runNumber = 7;
    int n = 0;
    // Steps without a number or id get them from their position. The third step becomes number 3
    // with id "__step3", even when earlier steps set their own numbers.
    for (json& st : steps) {
      n++;
      if (!st.contains("number")) st["number"] = n;
      if (!st.contains("id")) st["id"] = "__step" + std::to_string(n);
    }
    s.plan = {{"key", "build"}, {"job_id", "build"}, {"steps", steps}, {"image", ""}};
    // jobExtra overrides plan keys such as image or steps.
    s.plan.update(jobExtra);
    s.github = {{"sha", "abc123"}, {"ref", "refs/heads/main"}, {"ref_name", "main"},
                {"event_name", "push"}, {"repository", "acme/app"}, {"actor", "dev"}};
    return s;
  }

  JobResult run(const JobOrder& s) {
    Context ctx;
    Expected<JobResult> r = runJob(s, sink, opts, ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    // After recording the failure, the test gets a default JobResult.
    return r.ok() ? *r : JobResult{};
  }

  std::string root;
  ExecutorOptions opts;
  MemorySink sink;
};

}  // namespace nimb::runner::testing_support
