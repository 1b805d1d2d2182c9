/*
 * Tests LogPump against in-memory senders that keep the control plane's offset rule. Each step's
 * bytes must arrive whole, in order and in chunks no larger than kLogChunk, and must leave without
 * a flush. The pump must also stop at a cap, skip bytes the far side already holds, and fail one
 * step without touching the others. A slow sender checks that append blocks once too much is
 * queued.
 */
#include "runner/agent/log_pump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace nimb::runner::agent {
namespace {

using ::testing::HasSubstr;

// Keeps each step's log by the control plane's offset rule; can be told to
// hold the log at a cap, to take nothing, or to fail.
class MemorySender : public LogSender {
 public:
  // Keeps only the part of a chunk past what the log already holds: with "abcde" stored, offset 3
  // and bytes "defg" append bytes.substr(2), which is "fg". An offset past the log's end is a gap
  // and fails.
  Expected<LogAck> send(int step, uint64_t offset, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mu);
    requests++;
    maxChunk = std::max(maxChunk, bytes.size());
    // The attempt is counted in requests and maxChunk before failing.
    if (fail) return errorf("boom");
    std::string& log = logs[step];
    if (offset > log.size()) return errorf("gap at {}", offset);
    if (!takeNothing && offset + bytes.size() > log.size()) {
      log += bytes.substr(log.size() - offset);
    }
    // At the cap the log is cut back and the ack reports capped; CappedStepTakesNoMore then
    // expects no further request.
    if (cap && log.size() >= *cap) {
      log.resize(*cap);
      return LogAck{log.size(), true};
    }
    return LogAck{log.size(), false};
  }

  // Guards the fields below inside send; BytesGoOutWithoutAFlush takes it to read logs while the
  // pump's thread writes them.
  std::mutex mu;
  std::map<int, std::string> logs;
  int requests = 0;
  size_t maxChunk = 0;
  bool fail = false;
  bool takeNothing = false;
  std::optional<size_t> cap;
};

TEST(LogPump, BytesArriveWholeAndInOrderPerStep) {
  MemorySender sender;
  std::string want1, want2;
  {
    LogPump pump(sender);
    // Every third line (i % 3 == 0) goes to step 2 and the rest to step 1, so the two steps'
    // buffers fill interleaved.
    for (int i = 0; i < 2000; i++) {
      std::string line = "line " + std::to_string(i) + "\n";
      pump.append(i % 3 == 0 ? 2 : 1, line);
      (i % 3 == 0 ? want2 : want1) += line;
    }
    // 3 * kLogChunk + 17 bytes need at least four requests, and none of them may exceed kLogChunk.
    std::string big(3 * kLogChunk + 17, 'x');
    pump.append(1, big);
    want1 += big;
    ASSERT_TRUE(pump.flush(1).ok());
    ASSERT_TRUE(pump.flush(2).ok());
  }
  EXPECT_EQ(sender.logs[1], want1);
  EXPECT_EQ(sender.logs[2], want2);
  EXPECT_LE(sender.maxChunk, kLogChunk);
  // Lines written while a request was out went together.
  EXPECT_LT(sender.requests, 2000 + 4);
}

TEST(LogPump, BytesGoOutWithoutAFlush) {
  MemorySender sender;
  LogPump pump(sender);
  pump.append(1, "started\n");
  // Waits up to 1000 × 5 ms, five seconds, for the line to appear with no flush called.
  for (int i = 0; i < 1000; i++) {
    {
      std::lock_guard<std::mutex> lock(sender.mu);
      if (sender.logs[1] == "started\n") return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the line never left while the step ran";
}

TEST(LogPump, CappedStepTakesNoMore) {
  MemorySender sender;
  // The log may hold 10 bytes, so the 16 appended are cut to "0123456789".
  sender.cap = 10;
  LogPump pump(sender);
  pump.append(1, "0123456789abcdef");
  ASSERT_TRUE(pump.flush(1).ok());
  // After the capped ack, appending and flushing again must cause no request at all.
  int before = sender.requests;
  pump.append(1, "more");
  ASSERT_TRUE(pump.flush(1).ok());
  EXPECT_EQ(sender.requests, before);
  EXPECT_EQ(sender.logs[1], "0123456789");
}

TEST(LogPump, SkipsWhatTheControlPlaneAlreadyHolds) {
  MemorySender sender;
  LogPump pump(sender);
  // After this flush the pump counts 3 bytes as held while the sender ends up holding 5, so the
  // next chunk at offset 3 overlaps by two bytes and only "fg" is added.
  pump.append(1, "abc");
  ASSERT_TRUE(pump.flush(1).ok());
  {
    std::lock_guard<std::mutex> lock(sender.mu);
    sender.logs[1] += "de";  // it got "de" from an answer we never saw
  }
  pump.append(1, "defg");
  ASSERT_TRUE(pump.flush(1).ok());
  EXPECT_EQ(sender.logs[1], "abcdefg");
}

TEST(LogPump, FailuresEndTheStepsLogOnly) {
  MemorySender sender;
  LogPump pump(sender);
  // Step 1's send fails and its flush reports it; step 2, sent afterwards, still arrives.
  sender.fail = true;
  pump.append(1, "lost");
  Status st = pump.flush(1);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, HasSubstr("boom"));
  sender.fail = false;
  pump.append(2, "fine");
  EXPECT_TRUE(pump.flush(2).ok());
  EXPECT_EQ(sender.logs[2], "fine");
}

TEST(LogPump, AControlPlaneThatTakesNothingEndsTheFlush) {
  MemorySender sender;
  // Every answer acks the log's unchanged size, so no byte of "x" is ever taken and flush returns
  // an error.
  sender.takeNothing = true;
  LogPump pump(sender);
  pump.append(1, "x");
  Status st = pump.flush(1);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().text, HasSubstr("does not take the log"));
}

// A writer far ahead of a slow control plane waits instead of buffering
// without bound.
class SlowSender : public LogSender {
 public:
  // Takes every chunk whole after 2 ms, so a writer appending 256 KiB at a time outruns it.
  Expected<LogAck> send(int, uint64_t offset, const std::string& bytes) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    held = offset + bytes.size();
    return LogAck{held, false};
  }
  std::atomic<uint64_t> held{0};
};

TEST(LogPump, WritersWaitWhenTooMuchIsQueued) {
  SlowSender sender;
  LogPump pump(sender);
  // 80 chunks of 256 KiB, 20 MiB in all, far beyond kLogPendingLimit.
  std::string chunk(256 * 1024, 'y');
  uint64_t written = 0;
  for (int i = 0; i < 80; i++) {
    pump.append(1, chunk);
    written += chunk.size();
    // Unsent bytes may be at most the queue limit, plus one chunk in flight, plus the chunk just
    // appended.
    EXPECT_LE(written - sender.held, kLogPendingLimit + kLogChunk + chunk.size());
  }
  ASSERT_TRUE(pump.flush(1).ok());
  EXPECT_EQ(sender.held, written);
}

}  // namespace
}  // namespace nimb::runner::agent
