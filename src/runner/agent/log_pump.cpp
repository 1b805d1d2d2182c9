/*
 * Buffers log bytes per step and sends them in chunks, either from a background thread started in
 * the constructor or from the caller's thread in flush. mu_ guards the buffers and is released
 * during each send, while sendMu_ lets only one send run at a time so offsets stay in order.
 * append blocks once kLogPendingLimit bytes wait. The destructor drops whatever is still pending,
 * so callers flush first.
 */
#include "runner/agent/log_pump.h"

#include <algorithm>

namespace nimb::runner::agent {

namespace {
constexpr int kMaxStalls = 3;
}  // namespace

LogPump::LogPump(LogSender& sender) : sender_(sender) {
  thread_ = std::thread([this] { loop(); });
}

LogPump::~LogPump() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  space_.notify_all();
  thread_.join();
}

void LogPump::append(int step, std::string_view bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  space_.wait(lock, [&] { return stopping_ || pendingTotal_ < kLogPendingLimit; });
  StepLog& s = steps_[step];
  // steps_[step] creates the entry on first use; a capped or failed step drops new bytes.
  if (stopping_ || s.capped || s.failed) return;
  s.pending.append(bytes);
  pendingTotal_ += bytes.size();
  wake_.notify_all();
}

std::optional<int> LogPump::stepWithPending() const {
  for (const auto& [n, s] : steps_) {
    if (!s.pending.empty()) return n;
  }
  return std::nullopt;
}

void LogPump::loop() {
  for (;;) {
    std::optional<int> step;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || stepWithPending(); });
      if (stopping_) return;
      step = stepWithPending();
    }
    sendOnce(*step);
  }
}

bool LogPump::sendOnce(int step) {
  std::lock_guard<std::mutex> sending(sendMu_);
  std::string chunk;
  uint64_t offset = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    StepLog& s = steps_[step];
    if (s.pending.empty()) return false;
    chunk = s.pending.substr(0, kLogChunk);
    // acked is the control plane's byte count for the step and the offset of this chunk.
    offset = s.acked;
  }
  Expected<LogAck> ack = sender_.send(step, offset, chunk);
  std::lock_guard<std::mutex> lock(mu_);
  StepLog& s = steps_[step];
  size_t before = s.pending.size();
  if (!ack.ok()) {
    s.failed = ack.error();
    s.pending.clear();
  } else if (ack->capped) {
    s.capped = true;
    s.pending.clear();
  } else if (ack->size <= offset && ++s.stalls > kMaxStalls) {
    // A control plane that keeps taking nothing would keep us here forever.
    s.failed = errorf("the control plane does not take the log of step {}", step);
    s.pending.clear();
  } else if (ack->size >= s.acked) {
    // The control plane holds everything before ack->size.
    size_t taken = static_cast<size_t>(
        std::min<uint64_t>(ack->size - s.acked, s.pending.size()));
    s.pending.erase(0, taken);
    s.acked = ack->size;
  } else {
    // It holds less than it acknowledged before (it lost bytes we no longer
    // have): go on from its size so the rest still arrives.
    s.acked = ack->size;
  }
  // Sent and dropped bytes alike free room, and waiting appends are woken.
  pendingTotal_ -= before - s.pending.size();
  space_.notify_all();
  return true;
}

Status LogPump::flush(int step) {
  while (sendOnce(step)) {
  }
  std::lock_guard<std::mutex> lock(mu_);
  StepLog& s = steps_[step];
  // A failure stays with the step, so every later flush of it reports it again.
  if (s.failed) return *s.failed;
  return Status();
}

}  // namespace nimb::runner::agent
