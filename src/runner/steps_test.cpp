// Shell steps on the host: outputs, env files, conditions, shells and the
// environment a step sees.
#include <stdlib.h>

#include <iterator>

#include "testsupport/runner_executor.h"
#include "testsupport/scoped_env.h"

namespace nimb::runner::testing_support {
namespace {

// Step 1 writes outputs and environment in both the NAME=value and the NAME<<DELIM forms, adds a
// tool directory to the path and uses the old set-output command. Step 2 reads all of these
// through the shell and through expressions. The job's outputs map to step 1's values, and the
// multi-line value keeps its inner blank line but not its final newline.
TEST_F(ExecutorTest, OutputsAndEnvFlowBetweenStepsAndToTheJob) {
  JobOrder s = jobOf(
      {runStep("echo 'ver=1.2' >> \"$GITHUB_OUTPUT\"\n"
               "printf 'notes<<EOF\\nline one\\n\\nline three\\nEOF\\n' >> \"$GITHUB_OUTPUT\"\n"
               "echo 'STAGE=test' >> \"$GITHUB_ENV\"\n"
               "printf 'MULTI<<END\\na\\nb\\nEND\\n' >> \"$GITHUB_ENV\"\n"
               "mkdir -p \"$RUNNER_TEMP/bin\" && printf '#!/bin/sh\\necho tool-ran\\n' > "
               "\"$RUNNER_TEMP/bin/mytool\" && chmod +x \"$RUNNER_TEMP/bin/mytool\"\n"
               "echo \"$RUNNER_TEMP/bin\" >> \"$GITHUB_PATH\"\n"
               "echo '::set-output name=old::legacy'",
               {{"id", "meta"}}),
       runStep("echo \"v=${{ steps.meta.outputs.ver }} stage=$STAGE env=${{ env.STAGE }}\"\n"
               "echo \"multi=$(echo \"$MULTI\" | tr '\\n' +)\"\n"
               "mytool\n"
               "echo \"old=${{ steps.meta.outputs.old }}\"\n"
               "echo \"notes=${{ steps.meta.outputs.notes }}\" | head -1")},
      {{"outputs", {{"version", "${{ steps.meta.outputs.ver }}"},
                    {"notes", "${{ steps.meta.outputs.notes }}"}}}});
  JobResult r = run(s);
  // Both logs are printed on failure, because a fault in step 1's files only shows up as wrong
  // text in step 2.
  ASSERT_EQ(r.conclusion, "success") << sink.logs[2] << sink.logs[1];
  const std::string& log = sink.logs[2];
  EXPECT_NE(log.find("v=1.2 stage=test env=test"), std::string::npos) << log;
  // tr turns the newline inside "a\nb" and echo's own trailing newline into '+', so the expected
  // text ends with a '+'.
  EXPECT_NE(log.find("multi=a+b+"), std::string::npos) << log;
  EXPECT_NE(log.find("tool-ran"), std::string::npos) << log;
  EXPECT_NE(log.find("old=legacy"), std::string::npos) << log;
  EXPECT_EQ(r.outputs["version"], "1.2");
  EXPECT_EQ(r.outputs["notes"], "line one\n\nline three");
}

// Step 1 fails, but continue_on_error turns its conclusion into success while its outcome stays
// failure, so step 2 still runs. Step 3's failure skips step 4, lets the failure() and always()
// steps run, and skips a condition that has no status function.
TEST_F(ExecutorTest, StatusFunctionsAndContinueOnError) {
  JobOrder s = jobOf({
      runStep("exit 3", {{"id", "soft"}, {"continue_on_error", true}}),
      runStep("echo after-soft"),
      runStep("echo boom; exit 2", {{"id", "hard"}}),
      runStep("echo must-not-run"),
      runStep("echo on-failure ${{ steps.hard.outcome }} ${{ steps.soft.conclusion }}",
              {{"if", "failure()"}}),
      runStep("echo always", {{"if", "${{ always() }}"}}),
      runStep("echo not-implied", {{"if", "github.ref_name == 'main'"}}),
  });
  JobResult r = run(s);
  EXPECT_EQ(r.conclusion, "failure");
  ASSERT_EQ(sink.finished.size(), 7u);
  EXPECT_EQ(sink.step(1)->outcome, "failure");
  EXPECT_EQ(sink.step(1)->conclusion, "success");
  EXPECT_EQ(sink.step(2)->conclusion, "success");
  EXPECT_EQ(sink.step(3)->conclusion, "failure");
  EXPECT_EQ(sink.step(3)->exitCode, 2);
  // The last remembered line is the executor's own report of the exit code, written after the
  // step's output.
  EXPECT_EQ(sink.step(3)->lastLines.back(), "Error: the process exited with code 2");
  EXPECT_FALSE(sink.step(3)->transient);
  EXPECT_EQ(sink.step(4)->conclusion, "skipped");
  EXPECT_NE(sink.logs[5].find("on-failure failure success"), std::string::npos);
  EXPECT_EQ(sink.step(6)->conclusion, "success");
  // A condition without a status function also needs the job to be going well.
  EXPECT_EQ(sink.step(7)->conclusion, "skipped");
  // A skipped step writes no log at all.
  EXPECT_EQ(sink.logs.count(4), 0u);
}

TEST_F(ExecutorTest, StepEnvironment) {
  // The join token lives only in the runner's own environment; the expected text ends in
  // token=none, so the step must not inherit it.
  nimb::testing_support::ScopedEnv token{{{"NIMB_RUNNER_JOIN_TOKEN", "join-secret"}}};
  JobOrder s = jobOf({runStep("echo \"ci=$CI ws=$GITHUB_WORKSPACE sha=$GITHUB_SHA ref=$GITHUB_REF "
                            "name=$GITHUB_REF_NAME os=$RUNNER_OS shard=$NIMB_SHARD/$NIMB_SHARDS "
                            "job=$JOBV step=$STEPV token=${NIMB_RUNNER_JOIN_TOKEN:-none}\"\n"
                            "test \"$PWD\" = \"$GITHUB_WORKSPACE/sub\"",
                            {{"env", {{"STEPV", "${{ env.JOBV }}-s"}}},
                             {"working_directory", "${{ env.DIR }}"}}),
                    runStep("true", {{"working_directory", "missing"}})},
                   {{"env", {{"JOBV", "j"}, {"DIR", "sub"}}}});
  s.shard = 2;
  s.shards = 3;
  // The workspace is made by the job; the step needs its folder there.
  s.plan["steps"].insert(s.plan["steps"].begin(),
                         runStep("mkdir sub", {{"number", 9}, {"id", "mk"}}));
  JobResult r = run(s);
  const std::string& log = sink.logs[1];
  EXPECT_NE(log.find("ci=true ws=/"), std::string::npos) << log;
  EXPECT_NE(log.find("sha=abc123 ref=refs/heads/main name=main os=Linux shard=2/3 job=j step=j-s "
                     "token=none"),
            std::string::npos)
      << log;
  EXPECT_EQ(sink.step(1)->conclusion, "success") << log;
  EXPECT_EQ(sink.step(2)->error, "working directory \"missing\" does not exist");
}

// The default shell fails on any failing stage of a pipeline, and bash runs the script from a file
// whose name ends in .sh. sh stops at the first failing command, and a shell string with {0} runs
// with the script's path in its place. A shell that is neither recognised nor a template fails the
// step.
TEST_F(ExecutorTest, Shells) {
  struct Case {
    const char* shell;
    const char* script;
    const char* want;
    const char* conclusion;
  } cases[] = {
      {"", "false | true; echo unreachable", "", "failure"},  // pipefail by default
      {"bash", "echo \"$0\" | grep -c '\\.sh$'", "1", "success"},
      {"sh", "false; echo unreachable", "", "failure"},
      {"python", "import sys; print('py', sys.version_info[0])", "py 3", "success"},
      {"sh -x {0}", "echo x", "+ echo x", "success"},
      {"perl-without-template", "", "", "failure"},
  };
  json steps = json::array();
  // always() lets every case run even after an earlier one fails, so each row is judged on its
  // own.
  for (const Case& c : cases) steps.push_back(runStep(c.script, {{"shell", c.shell}, {"if", "always()"}}));
  run(jobOf(steps));
  for (size_t i = 0; i < std::size(cases); i++) {
    int n = static_cast<int>(i + 1);
    SCOPED_TRACE(cases[i].shell);
    EXPECT_EQ(sink.step(n)->conclusion, cases[i].conclusion) << sink.logs[n];
    if (*cases[i].want) {
      EXPECT_NE(sink.logs[n].find(cases[i].want), std::string::npos) << sink.logs[n];
    }
    EXPECT_EQ(sink.logs[n].find("\nunreachable"), std::string::npos);
  }
}

// Covers a group heading, an annotation with file, line and an escaped newline, and endgroup
// leaving no text. It also covers stop-commands turning parsing off until "::tok::", so the error
// command between them appears as written.
TEST_F(ExecutorTest, WorkflowCommandsAndAnnotations) {
  JobOrder s = jobOf({runStep("echo '::group::Build'\necho '::error file=a.c,line=3::bad%0Athing'\n"
                            "echo '::warning::careful'\necho '::endgroup::'\n"
                            "echo '::stop-commands::tok'\necho '::error::literal'\n"
                            "echo '::tok::'\necho '::notice::back'")});
  run(s);
  const std::string& log = sink.logs[1];
  EXPECT_NE(log.find("> Build\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error (a.c:3): bad\nthing\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Warning: careful\n"), std::string::npos) << log;
  EXPECT_NE(log.find("::error::literal\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Notice: back\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("endgroup"), std::string::npos) << log;
}

// Each expression draws on a different part of the order: matrix, inputs, needs, strategy and
// runner. github.event.inputs mirrors inputs, and job.status reads success while nothing has
// failed.
TEST_F(ExecutorTest, ContextsFromTheOrder) {
  JobOrder s = jobOf({runStep("echo \"${{ matrix.os }} ${{ inputs.debug == true }} "
                            "${{ needs.prep.outputs.tag }} ${{ needs.prep.result }} "
                            "${{ strategy.job-index }} ${{ github.event.inputs.debug }} "
                            "${{ runner.os }} ${{ job.status }} ${{ github.workspace != '' }}\"")},
                   {{"matrix", {{"os", "linux"}}}});
  s.inputs = {{"debug", true}};
  s.needs = {{"prep", {{"result", "success"}, {"outputs", {{"tag", "v9"}}}}}};
  s.strategy = {{"job-index", 1}, {"job-total", 2}};
  run(s);
  EXPECT_NE(sink.logs[1].find("linux true v9 success 1 true Linux success true"), std::string::npos)
      << sink.logs[1];
}

}  // namespace
}  // namespace nimb::runner::testing_support
