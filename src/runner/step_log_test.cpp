// Masking, workflow commands and the size cap of a step's log.
#include <gtest/gtest.h>

#include "runner/env_files.h"
#include "runner/step_log.h"
#include "testsupport/runner_sink.h"

namespace nimb::runner::testing_support {
namespace {

bool anyWriteHolds(const MemorySink& s, std::string_view part) {
  for (const std::string& w : s.writes)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

TEST(StepLog, MasksValuesSplitAcrossWritesAndQuietPeriods) {
  MemorySink sink;
  Masker m;
  m.add("hunter22");
  m.add("line-a\nline-b");  // each line of a multi-line value on its own
  StepLog log(sink, 1, m, 1 << 20);
  log.write("pass: hun");
  log.idle();  // the output goes quiet in the middle of the value
  log.write("ter22 and hunter2");
  log.idle();
  log.write("2\n::add-mask::later-val\nthen later-");
  log.idle();
  log.write("val, line-b\n");
  log.finish();
  EXPECT_EQ(sink.logs[1], "pass: *** and ***\nthen ***, ***\n");
  for (const char* piece : {"hun", "later-", "line-b"}) EXPECT_FALSE(anyWriteHolds(sink, piece)) << piece;
  // The text before the held tail was written while the step ran.
  EXPECT_EQ(sink.writes.front(), "pass: ");
}

TEST(StepLog, CapsTheLogWithOneLine) {
  MemorySink sink;
  Masker m;
  StepLog log(sink, 2, m, 10);
  log.write("0123456789");  // exactly the cap: nothing more to say
  log.idle();
  EXPECT_EQ(sink.logs[2], "0123456789");
  log.write("X\nmore\n::set-output name=k::v\n");
  log.finish();
  EXPECT_EQ(sink.logs[2], "0123456789\n[log truncated: this step wrote more than 10 bytes]\n");
  // Commands keep working past the cap.
  EXPECT_EQ(log.commandOutputs().at("k"), "v");
}

TEST(StepLog, KeepsTheLastLinesMasked) {
  MemorySink sink;
  Masker m;
  m.add("s3cret");
  StepLog log(sink, 1, m, 1 << 20);
  for (int i = 0; i < 40; i++) log.write("line " + std::to_string(i) + "\n");
  log.write("token s3cret\n");
  std::vector<std::string> last = log.lastLines();
  ASSERT_EQ(last.size(), 30u);
  EXPECT_EQ(last.front(), "line 11");
  EXPECT_EQ(last.back(), "token ***");
}

TEST(EnvFiles, BothForms) {
  auto r = parseEnvFile("A=1\nB=x=y\r\nEMPTY=\nM<<EOF\none\n\nthree\nEOF\nC<<X\nX\n");
  ASSERT_TRUE(r.ok()) << r.error().text;
  std::map<std::string, std::string> want{
      {"A", "1"}, {"B", "x=y"}, {"EMPTY", ""}, {"M", "one\n\nthree"}, {"C", ""}};
  EXPECT_EQ(*r, want);
  for (const char* bad : {"novalue\n", "=v\n", "M<<EOF\nunclosed\n", "<<EOF\nEOF\n"})
    EXPECT_FALSE(parseEnvFile(bad).ok()) << bad;
}

}  // namespace
}  // namespace nimb::runner::testing_support
