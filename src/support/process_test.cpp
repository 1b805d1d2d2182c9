#include "support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace nimb {
namespace {

TEST(RunProcess, CapturesOutputAndStatusWithoutShell) {
  // The argument reaches the program as one word: no shell splits or expands it.
  auto r = runProcess({"printf", "%s|", "a b", "$HOME;*"});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->out, "a b|$HOME;*|");
  EXPECT_EQ(r->exitStatus, 0);

  auto failed = runProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->out, "out\n");
  EXPECT_EQ(failed->err, "");  // discarded unless asked for
  EXPECT_EQ(failed->exitStatus, 3);
  EXPECT_EQ(exitError(*failed).text, "exit status 3");

  ProcessOptions both;
  both.captureStderr = true;
  auto captured = runProcess({"sh", "-c", "echo out; echo err >&2"}, both);
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->err, "err\n");
}

TEST(RunProcess, FeedsLargeInputWhileReadingLargeOutput) {
  // Both directions exceed a pipe's buffer: a naive write-then-read deadlocks.
  ProcessOptions o;
  o.input = std::string(1 << 20, 'x');
  auto r = runProcess({"cat"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, *o.input);

  // A child that reads nothing must not kill us with SIGPIPE.
  auto ignored = runProcess({"true"}, o);
  ASSERT_TRUE(ignored.ok());
  EXPECT_EQ(ignored->exitStatus, 0);
}

TEST(RunProcess, MissingProgramAndSignals) {
  auto missing = runProcess({"nimb-no-such-program-here"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "run nimb-no-such-program-here: no such file or directory");

  auto killed = processOutput({"sh", "-c", "kill -TERM $$"});
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().text, "signal: 15");

  auto ok = processOutput({"echo", "hi"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "hi\n");
}

}  // namespace
}  // namespace nimb
