#pragma once
// How the server takes connections: a fixed set of workers, a bounded queue
// of accepted connections waiting for one, and a listen queue long enough
// that clients arriving together are not turned away by the kernel.
//
// A worker serves one connection for as long as the client keeps it alive,
// so the worker count, not the processor count, bounds how many clients are
// served at once; the library's default pool (about one worker per core)
// let a few dozen keep-alive clients wait behind each other for seconds.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/error.h"

namespace nimb::devserver {

inline constexpr size_t kWorkers = 64;
inline constexpr size_t kQueuedConnections = 256;
inline constexpr int kListenBacklog = 511;

// Workers with a bounded job queue. A full queue makes enqueue wait: the
// accepting thread stops accepting, and further clients wait in the
// kernel's listen queue instead of in this process's memory.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t workers, size_t maxQueued);
  ~BoundedPool() override;
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  size_t queued() const;
  size_t waitingToEnqueue() const;  // callers blocked on a full queue

 private:
  void work();

  const size_t maxQueued_;
  mutable std::mutex mu_;
  std::condition_variable ready_;  // a job was queued, or shutdown
  std::condition_variable room_;   // a job left the queue
  std::deque<std::function<void()>> jobs_;
  size_t blocked_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Makes the server serve its connections with a BoundedPool.
void useBoundedPool(httplib::Server& srv, size_t workers = kWorkers,
                    size_t maxQueued = kQueuedConnections);

// Binds addr:port (port 0: any free port) with a listen queue of `backlog`
// (the system caps it at net.core.somaxconn). Answers the bound port.
Expected<int> bindListener(httplib::Server& srv, const std::string& addr, int port,
                 int backlog = kListenBacklog);

}  // namespace nimb::devserver
