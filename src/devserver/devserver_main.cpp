// nimb-devserver: a local control plane for the demo and the end-to-end tests.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "devserver/embedded_runner.h"
#include "devserver/listener.h"
#include "devserver/scheduler.h"
#include "devserver/persist.h"
#include "devserver/server.h"
#include "devserver/source.h"

namespace ds = nimb::devserver;

namespace {

// Allocator arenas shared by all threads. By default glibc gives busy
// threads arenas of their own, up to eight per core; with the listener's
// worker pool each arena kept the peak of the requests it had served, and
// the resident size grew round after round of load with mostly free memory.
// Handlers run one at a time under the store's lock, so few arenas cost
// little contention.
constexpr int kMallocArenas = 2;
// Blocks from this size up are mapped on their own and go back to the
// system when freed. A fixed size also keeps glibc from raising it after
// the first large block is freed: a sign-in's password hash takes 16 MiB,
// which then stayed in the heap for good.
constexpr int kMallocMmapBytes = 256 << 10;

constexpr const char* kUsage =
    "usage: nimb-devserver [--addr ADDR] [--port PORT] [--speed FACTOR]\n"
    "                      [--user EMAIL] [--password PASSWORD]\n"
    "                      [--data DIR | --memory] [--secret-key-file FILE]\n"
    "                      [--runners N] [--runner-concurrency N]\n"
    "                      [--lease-seconds N]\n"
    "The sign-in user may also come from NIMB_DEV_USER and NIMB_DEV_PASSWORD;\n"
    "it is needed on the first start only, later starts keep the stored one.\n"
    "State lives in DIR (default $XDG_STATE_HOME/nimb-devserver, else\n"
    "~/.local/state/nimb-devserver); --memory keeps it in a temporary folder\n"
    "that is removed when the server stops.\n"
    "--runners starts N local runners (default 1, 0 for none), each running\n"
    "up to --runner-concurrency jobs at once (default 1); their work folders\n"
    "are in the data folder.\n";

[[noreturn]] void usageError(const std::string& msg) {
  std::cerr << "nimb-devserver: " << msg << "\n" << kUsage;
  std::exit(2);
}

bool parseInt(const std::string& s, int lo, int hi, int& out) {
  try {
    size_t n = 0;
    long v = std::stol(s, &n);
    if (n != s.size() || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  } catch (...) {
    return false;
  }
}

struct Places {
  std::string data;
  std::string keyFile;
  bool memory = false;
};

ds::Options parseOptions(int argc, char** argv, Places& where) {
  ds::Options o;
  if (const char* u = std::getenv("NIMB_DEV_USER")) o.userEmail = u;
  if (const char* p = std::getenv("NIMB_DEV_PASSWORD")) o.userPassword = p;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (a == "--memory") {
      where.memory = true;
      continue;
    }
    if (i + 1 >= argc) usageError("option " + a + " needs a value");
    std::string v = argv[++i];
    if (a == "--addr") {
      o.addr = v;
    } else if (a == "--port") {
      if (!parseInt(v, 0, 65535, o.port)) usageError("bad port " + v);
    } else if (a == "--speed") {
      try {
        o.speed = std::stod(v);
      } catch (...) {
        o.speed = 0;
      }
      if (!(o.speed > 0 && o.speed <= 1e6)) usageError("bad speed " + v);
    } else if (a == "--runners") {
      if (!parseInt(v, 0, 16, o.runners)) usageError("bad runner count " + v);
    } else if (a == "--runner-concurrency") {
      if (!parseInt(v, 1, 64, o.runnerConcurrency))
        usageError("bad runner concurrency " + v);
    } else if (a == "--lease-seconds") {
      if (!parseInt(v, 1, 3600, o.leaseSeconds)) usageError("bad lease " + v);
    } else if (a == "--user") {
      o.userEmail = v;
    } else if (a == "--password") {
      o.userPassword = v;
    } else if (a == "--data") {
      if (v.empty()) usageError("--data needs a folder");
      where.data = v;
    } else if (a == "--secret-key-file") {
      if (v.empty()) usageError("--secret-key-file needs a file");
      where.keyFile = v;
    } else {
      usageError("unknown option " + a);
    }
  }
  if (where.memory && !where.data.empty())
    usageError("--data and --memory exclude each other");
  return o;
}

bool loopback(const std::string& addr) {
  return addr == "localhost" || addr == "::1" || addr.starts_with("127.");
}

// Blocks SIGINT and SIGTERM in every thread and stops the server when one
// arrives; the server's worker threads inherit the mask. The runners go
// first, so that they can still report what they stopped.
std::thread stopOnSignal(httplib::Server& srv, ds::Store& s, ds::EmbeddedRunners& runners) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return std::thread([set, &srv, &s, &runners] {
    int sig = 0;
    sigwait(&set, &sig);
    runners.stop();
    // Claims waiting for work end now rather than at their time limit,
    // which the server's stop would otherwise wait out.
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.stopping = true;
    }
    s.work.notify_all();
    srv.stop();
  });
}

[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "nimb-devserver: " << msg << "\n";
  std::exit(1);
}

std::unique_ptr<nimb::devserver::store::DataDir> openData(const Places& w) {
  namespace st = nimb::devserver::store;
  st::DataOptions d;
  d.lifetime = w.memory ? st::Lifetime::Throwaway : st::Lifetime::Kept;
  d.path = w.data.empty() ? st::defaultDataPath() : w.data;
  d.keyFile = w.keyFile;
  auto dir = st::DataDir::open(d);
  if (!dir.ok()) fail(dir.error().text);
  return std::move(*dir);
}

// A stop that was asked for brings every run up to date and writes it, so
// that only runs really in progress count as interrupted at the next start.
void settle(ds::Store& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  for (ds::SimRun& r : s.runs.runs) ds::advanceRun(s, r, s.now());
  nimb::Status st = ds::flush(s);
  if (!st.ok()) std::cerr << "nimb-devserver: " << st.error().text << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: arenas are given out on a thread's first
  // allocation.
  mallopt(M_ARENA_MAX, kMallocArenas);
  mallopt(M_MMAP_THRESHOLD, kMallocMmapBytes);
  // Everything the server writes is for its own user only.
  umask(077);
  Places where;
  ds::Options opts = parseOptions(argc, argv, where);
  static ds::Store store;
  auto data = openData(where);
  std::string dataPath = data->path();
  bool throwaway = data->throwaway();
  nimb::Expected<bool> first = ds::openStore(store, opts, std::move(data));
  if (!first.ok()) fail(first.error().text);
  if (*first && (opts.userEmail.empty() || opts.userPassword.empty()))
    usageError("the sign-in user needs an e-mail and a password");
  nimb::Expected<std::vector<std::string>> warnings = ds::startStore(store, *first);
  if (!warnings.ok()) fail(warnings.error().text);
  for (const std::string& w : *warnings) std::cerr << "nimb-devserver: " << w << "\n";

  httplib::Server srv;
  static ds::EmbeddedRunners runners;
  std::thread watcher = stopOnSignal(srv, store, runners);
  watcher.detach();

  ds::mountAll(srv, store);

  nimb::Expected<int> bound = ds::bindListener(srv, opts.addr, opts.port);
  if (!bound.ok()) {
    std::cerr << "nimb-devserver: " << bound.error().text << "\n";
    return 1;
  }
  int port = *bound;
  std::cout << "listening on http://" << opts.addr << ":" << port << std::endl;
  std::cout << (throwaway ? "state in memory only (temporary folder " : "data in ")
            << dataPath << (throwaway ? ")" : "") << std::endl;
  if (!loopback(opts.addr)) {
    std::cerr << "nimb-devserver: listening on " << opts.addr
              << ", reachable from other hosts, not only this one\n";
  }
  if (opts.runners > 0) {
    store.opts.runnerWork = (std::filesystem::path(dataPath) / "runners").string();
    std::string host = opts.addr.starts_with("127.") ? opts.addr : "127.0.0.1";
    nimb::Status st = runners.start(store, "http://" + host + ":" + std::to_string(port));
    if (!st.ok()) {
      std::cerr << "nimb-devserver: no local runner: " << st.error().text << "\n";
    }
  }
  bool ok = srv.listen_after_bind();
  runners.stop();
  settle(store);
  store.data.reset();  // closes the database; a temporary folder goes
  return ok ? 0 : 1;
}
