// The native actions against the in-memory sink, and the other kinds of
// `uses`.
#include <filesystem>

#include "runner/archive.h"
#include "testsupport/runner_executor.h"

namespace nimb::runner::testing_support {
namespace {

namespace fs = std::filesystem;

// Sink step numbers count from 1. Step 2 uploads out/ without *.tmp, and step 3 reuses the default
// name. Step 5 matches no files while if-no-files-found is error. Steps 6 and 7 download by name
// and by pattern, and step 8 checks the hash and files.
TEST_F(ExecutorTest, ArtifactsRoundTripByteForByte) {
  JobOrder s = jobOf({
      runStep("mkdir -p out/sub logs && head -c 100000 /dev/urandom > out/sub/data.bin && "
              "echo keep > out/a.txt && echo drop > out/b.tmp && echo log > logs/x.log && "
              "sha256sum out/sub/data.bin > sum"),
      usesStep("actions/upload-artifact@v4", {{"path", "out/**\n!out/*.tmp"}}),
      usesStep("actions/upload-artifact@v4", {{"path", "out/a.txt"}},  // same default name
               {{"continue_on_error", true}}),
      usesStep("actions/upload-artifact@v4", {{"name", "logs"}, {"path", "logs/x.log\nout/a.txt"}}),
      usesStep("actions/upload-artifact@v4",
               {{"name", "none"}, {"path", "nothing/*"}, {"if-no-files-found", "error"}},
               {{"continue_on_error", true}}),
      usesStep("actions/download-artifact@v4", {{"name", "artifact"}, {"path", "back"}},
               {{"if", "always()"}}),
      usesStep("actions/download-artifact@v4", {{"pattern", "*"}, {"path", "all"}},
               {{"if", "always()"}}),
      runStep("cd back && sed 's#out/##' ../sum | sha256sum -c - && test -f a.txt && "
              "test ! -e b.tmp && test -f ../all/logs/logs/x.log && test -f ../all/logs/out/a.txt",
              {{"if", "always()"}}),
  });
  run(s);
  // The step's log is streamed on failure, so a broken glob shows what was uploaded.
  EXPECT_EQ(sink.step(2)->conclusion, "success") << sink.logs[2];
  EXPECT_EQ(sink.step(3)->error,
            "an artifact named \"artifact\" already exists in this run; set overwrite: true to "
            "replace it");
  EXPECT_EQ(sink.step(5)->outcome, "failure");
  EXPECT_EQ(sink.step(8)->conclusion, "success") << sink.logs[8];
  // Only the first unnamed artifact and "logs" are stored, because the duplicate and the empty
  // upload add nothing.
  EXPECT_EQ(sink.artifacts.size(), 2u);
}

// Each name would place the artifact outside its own folder. Both the upload and the download step
// must fail for every name, and nothing is stored.
TEST_F(ExecutorTest, ArtifactNamesCannotLeaveTheirFolder) {
  for (const char* name : {"../x", "a/b", ".."}) {
    // Cleared on each pass, so the step(2) and step(3) lookups below read this pass's run.
    sink.finished.clear();
    run(jobOf({runStep("touch f"), usesStep("actions/upload-artifact@v4", {{"name", name}, {"path", "f"}}),
              usesStep("actions/download-artifact@v4", {{"name", name}}, {{"if", "always()"}})}));
    EXPECT_EQ(sink.step(2)->outcome, "failure") << name;
    EXPECT_EQ(sink.step(3)->outcome, "failure") << name;
  }
  EXPECT_TRUE(sink.artifacts.empty());
}

// Covers exact misses, prefix fallback, saving after a miss, and an exact hit. Prefixes are tried
// in order: deps-v2- matches nothing, and deps-v1- matches the deps-v1-aaa entry saved by the
// first job.
TEST_F(ExecutorTest, CacheRestoreKeysFallBackByPrefix) {
  json save = usesStep("actions/cache/save@v4", {{"key", "deps-v1-aaa"}, {"path", "cache/dir"}});
  run(jobOf({runStep("mkdir -p cache/dir && echo one > cache/dir/f"), save}));
  ASSERT_EQ(sink.caches.size(), 1u) << sink.logs[2];

  json restore = usesStep("actions/cache@v4",
                          {{"key", "deps-v1-bbb"}, {"path", "cache/dir"},
                           {"restore-keys", "deps-v2-\ndeps-v1-"}},
                          {{"id", "c"}});
  run(jobOf({restore, runStep("cat cache/dir/f; echo hit=${{ steps.c.outputs.cache-hit }}"),
            runStep("echo two > cache/dir/f")}));
  // logs[2] is the cat step. It sees the restored "one", and cache-hit stays false because only a
  // prefix matched.
  EXPECT_NE(sink.logs[2].find("one\nhit=false"), std::string::npos) << sink.logs[1] << sink.logs[2];
  // A miss of the exact key saves under it when the job succeeds.
  ASSERT_EQ(sink.caches.size(), 2u);
  // The second entry holds "two", because step 3 rewrote the file before the job ended and saved.
  EXPECT_EQ(sink.caches[1].first, "deps-v1-bbb");

  sink.logs.clear();
  run(jobOf({restore, runStep("cat cache/dir/f; echo hit=${{ steps.c.outputs.cache-hit }}")}));
  // The exact key now hits, so the rewritten content comes back, and no third entry is saved.
  EXPECT_NE(sink.logs[2].find("two\nhit=true"), std::string::npos) << sink.logs[2];
  EXPECT_EQ(sink.caches.size(), 2u);

  sink.logs.clear();
  // A restore-only step with no match leaves the folder absent and the matched key empty, and the
  // job still succeeds.
  run(jobOf({usesStep("actions/cache/restore@v4",
                     {{"key", "other"}, {"path", "cache/dir"}, {"restore-keys", "nope-"}},
                     {{"id", "c"}}),
            runStep("echo hit=${{ steps.c.outputs.cache-hit }} [${{ steps.c.outputs.cache-matched-key }}]; "
                    "test ! -e cache/dir/f")}));
  EXPECT_NE(sink.logs[2].find("hit=false []"), std::string::npos) << sink.logs[2];
  EXPECT_EQ(sink.step(2)->conclusion, "success");
}

// The source folder is committed with v1 and then changed to v2 in the working tree. A git-commit
// checkout must see v1, a folder checkout must see v2, and a bundle holds what the archive took.
TEST_F(ExecutorTest, CheckoutFromBundleGitAndFolder) {
  std::string src = root + "/src";
  fs::create_directories(src + "/lib");
  writeFile(src + "/lib/code.txt", "v1\n");
  ASSERT_EQ(std::system(("cd " + src + " && git init -q && git -c user.email=a@b -c user.name=a "
                         "add -A && git -c user.email=a@b -c user.name=a commit -qm one && "
                         "echo v2 > lib/code.txt").c_str()), 0);
  std::string check = "cat lib/code.txt sub/lib/code.txt 2>/dev/null";
  json steps = {usesStep("actions/checkout@v4"),
                usesStep("actions/checkout@v4", {{"path", "sub"}}), runStep(check)};

  JobOrder s = jobOf(steps);
  s.source = {JobSource::Kind::GitCommit, src, "HEAD", ""};
  run(s);
  // Everything up to the log's first line break is dropped, leaving only the two cat outputs.
  EXPECT_EQ(sink.logs[3].substr(sink.logs[3].find('\n') + 1), "v1\nv1\n");

  s.source = {JobSource::Kind::Folder, src, "", ""};
  sink.logs.clear();
  run(s);
  EXPECT_EQ(sink.logs[3].substr(sink.logs[3].find('\n') + 1), "v2\nv2\n");

  ASSERT_TRUE(createArchive(src, {src + "/lib/code.txt"}, root + "/bundle.tgz").ok());
  sink.sourceFile = root + "/bundle.tgz";
  s.source = {JobSource::Kind::Bundle, "", "", "b1"};
  // A checkout path with ".." is rejected by step 2, while the first checkout still succeeds.
  s.plan["steps"][1]["with"]["path"] = "../escape";
  sink.logs.clear();
  sink.finished.clear();
  run(s);
  EXPECT_EQ(sink.step(1)->conclusion, "success");
  EXPECT_EQ(sink.step(2)->error, "checkout path \"../escape\" leaves the workspace");
}

// By default a remote action fails its step, and a missing local action fails with its own error.
// An if: false step is skipped before its folder is looked at.
TEST_F(ExecutorTest, RemoteAndLocalActions) {
  json steps = {usesStep("acme/setup-thing@v2"), usesStep("./.github/actions/missing", {}, {{"if", "always()"}}),
                usesStep("./never/read", {}, {{"if", "false"}})};
  run(jobOf(steps));
  EXPECT_EQ(sink.step(1)->error, "remote action acme/setup-thing@v2 cannot be fetched by this runner");
  EXPECT_EQ(sink.step(2)->error,
            "local action ./.github/actions/missing not found (no action.yml there)");
  EXPECT_EQ(sink.step(3)->outcome, "skipped");

  // With RemoteActions::Skip the same action is skipped with a warning, and the job goes on to
  // succeed.
  opts.remote = RemoteActions::Skip;
  sink.finished.clear();
  sink.logs.clear();
  JobResult r = run(jobOf({usesStep("acme/setup-thing@v2"), runStep("echo next")}));
  EXPECT_EQ(r.conclusion, "success");
  EXPECT_EQ(sink.step(1)->outcome, "skipped");
  EXPECT_NE(sink.logs[1].find("Warning: remote action acme/setup-thing@v2 skipped"), std::string::npos);
}

}  // namespace
}  // namespace nimb::runner::testing_support
