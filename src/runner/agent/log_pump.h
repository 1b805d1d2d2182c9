#pragma once
// Streams one job's step logs to the control plane while the steps run.
// Bytes wait in a buffer per step; a thread sends them as soon as they come,
// one request per step at a time, so what arrives while a request is out
// travels in the next one. Every chunk names its byte offset: a chunk sent
// again after a lost answer is not stored twice.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "runner/agent/control_plane.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb::runner::agent {

// Sends one chunk: the seam between the pump and the control plane.
class LogSender {
 public:
  virtual ~LogSender() = default;
  virtual Expected<LogAck> send(int step, uint64_t offset,
                              const std::string& bytes) = 0;
};

inline constexpr size_t kLogChunk = 1u << 20;         // the route's limit
inline constexpr size_t kLogPendingLimit = 8u << 20;  // then writers wait

class LogPump {
 public:
  explicit LogPump(LogSender& sender);
  ~LogPump();  // stops sending; what was not flushed is dropped
  LogPump(const LogPump&) = delete;
  LogPump& operator=(const LogPump&) = delete;

  // Queues the bytes; waits while too much is queued and not yet taken.
  void append(int step, std::string_view bytes);
  // Sends everything queued for the step. The error is the first failure
  // of a send for this step (its queued bytes are then dropped).
  Status flush(int step);

 private:
  struct StepLog {
    std::string pending;
    uint64_t acked = 0;  // offset of pending's first byte
    bool capped = false;
    int stalls = 0;  // answers that took none of a chunk
    std::optional<Error> failed;
  };

  void loop();
  // Sends one chunk of the step; false when nothing was left to send.
  bool sendOnce(int step);
  std::optional<int> stepWithPending() const;  // mu_ held

  LogSender& sender_;
  std::mutex sendMu_;  // one request at a time
  mutable std::mutex mu_;
  std::condition_variable wake_;   // bytes arrived, or stop
  std::condition_variable space_;  // bytes left the buffer
  std::map<int, StepLog> steps_;
  size_t pendingTotal_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// The sender of one job over the runner routes.
class JobLogSender : public LogSender {
 public:
  JobLogSender(const ControlPlane& cp, std::string job, const Context& io)
      : cp_(cp), job_(std::move(job)), io_(io) {}
  Expected<LogAck> send(int step, uint64_t offset,
                      const std::string& bytes) override {
    return cp_.appendLog(io_, job_, step, offset, bytes);
  }

 private:
  const ControlPlane& cp_;
  std::string job_;
  const Context& io_;
};

}  // namespace nimb::runner::agent
