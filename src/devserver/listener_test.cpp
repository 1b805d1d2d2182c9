// Connections: the bounded worker pool, the listen queue and many clients at
// once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "devserver/listener.h"
#include "testsupport/devserver_server.h"

namespace nimb::devserver {
namespace {

TEST(BoundedPoolTest, AFullQueueHoldsTheCallerAndShutdownRunsWhatWasQueued) {
  constexpr size_t kPoolWorkers = 2, kMaxQueued = 3;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  auto job = [&] {
    gate.wait();
    ran++;
  };
  BoundedPool pool(kPoolWorkers, kMaxQueued);
  for (size_t i = 0; i < kPoolWorkers + kMaxQueued; i++) pool.enqueue(job);
  // Both workers hold a job, so exactly kMaxQueued wait.
  while (pool.queued() != kMaxQueued) std::this_thread::yield();

  std::atomic<bool> returned{false};
  std::thread extra([&] {
    pool.enqueue(job);
    returned = true;
  });
  while (pool.waitingToEnqueue() == 0 && !returned) std::this_thread::yield();
  EXPECT_FALSE(returned) << "enqueue went past a full queue";
  EXPECT_EQ(pool.queued(), kMaxQueued);

  release.set_value();
  extra.join();
  pool.shutdown();
  EXPECT_EQ(ran, static_cast<int>(kPoolWorkers + kMaxQueued + 1));
}

int connectNonBlocking(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Clients that arrive together while nothing accepts yet all get through
// the handshake: the kernel keeps them in the listen queue. With the
// library's queue of 5 the rest would wait for SYN retries, seconds each.
TEST(ListenerTest, TheListenQueueHoldsClientsArrivingTogether) {
  constexpr int kClients = 100;
  httplib::Server srv;
  Expected<int> port = bindListener(srv, "127.0.0.1", 0);
  ASSERT_TRUE(port.ok()) << port.error().text;
  std::vector<pollfd> fds;
  for (int i = 0; i < kClients; i++) fds.push_back({connectNonBlocking(*port), POLLOUT, 0});
  int connected = 0;
  // The limit only bounds a failing run; a passing one ends at once.
  for (int round = 0; round < 50 && connected < kClients; round++) {
    ::poll(fds.data(), fds.size(), 100);
    connected = 0;
    for (pollfd& p : fds) {
      int err = -1;
      socklen_t len = sizeof err;
      if ((p.revents & POLLOUT) &&
          ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        connected++;
    }
  }
  EXPECT_EQ(connected, kClients);

  for (pollfd& p : fds) ::close(p.fd);
  std::thread serve([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::yield();
  srv.stop();
  serve.join();
}

TEST(ListenerTest, EveryOneOfManyKeptAliveClientsIsAnswered) {
  constexpr int kClients = static_cast<int>(kWorkers) + 16;
  constexpr int kRequests = 3;
  testing_support::TestServer srv;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; i++) {
    clients.emplace_back([&] {
      httplib::Client c("127.0.0.1", srv.port());
      c.set_keep_alive(true);
      for (int r = 0; r < kRequests; r++) {
        auto res = c.Get("/api/v1/auth/me");
        if (res && res->status == 401) answered++;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, kClients * kRequests);
}

}  // namespace
}  // namespace nimb::devserver
