#include "devserver/listener.h"

#include <sys/socket.h>

#include <memory>
#include <string>

#include "support/oserror.h"

namespace nimb::devserver {

BoundedPool::BoundedPool(size_t workers, size_t maxQueued)
    : maxQueued_(maxQueued) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

BoundedPool::~BoundedPool() { shutdown(); }

void BoundedPool::enqueue(std::function<void()> fn) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    blocked_++;
    room_.wait(lock, [&] { return jobs_.size() < maxQueued_ || stopping_; });
    blocked_--;
    // After shutdown the job still runs, here: it owns a connection that
    // only it closes.
    if (!stopping_) {
      jobs_.push_back(std::move(fn));
      ready_.notify_one();
      return;
    }
  }
  fn();
}

void BoundedPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  ready_.notify_all();
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

size_t BoundedPool::queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_.size();
}

size_t BoundedPool::waitingToEnqueue() const {
  std::lock_guard<std::mutex> lock(mu_);
  return blocked_;
}

void BoundedPool::work() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      // Queued connections are still served at shutdown, so none is leaked.
      if (jobs_.empty()) return;
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    room_.notify_one();
    fn();
  }
}

void useBoundedPool(httplib::Server& srv, size_t workers, size_t maxQueued) {
  srv.new_task_queue = [workers, maxQueued]() -> httplib::TaskQueue* {
    return new BoundedPool(workers, maxQueued);
  };
}

Expected<int> bindListener(httplib::Server& srv, const std::string& addr,
                         int port, int backlog) {
  // The library listens with a fixed queue of 5; the socket it binds is
  // seen here, and a second listen() on it sets the real length.
  auto fd = std::make_shared<int>(-1);
  srv.set_socket_options([fd](socket_t sock) {
    httplib::default_socket_options(sock);
    *fd = sock;
  });
  int bound = port == 0 ? srv.bind_to_any_port(addr)
                        : (srv.bind_to_port(addr, port) ? port : -1);
  srv.set_socket_options(httplib::default_socket_options);
  if (bound <= 0 || *fd < 0)
    return errorf("cannot listen on {}:{}", addr, port);
  if (::listen(*fd, backlog) != 0)
    return osError("listen on", addr + ":" + std::to_string(bound), errno);
  return bound;
}

}  // namespace nimb::devserver
