// nimb-devserver: a local control plane for the demo and the end-to-end tests.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "devserver/server.h"
#include "devserver/source.h"

namespace ds = nimb::devserver;

namespace {

constexpr const char* kUsage =
    "usage: nimb-devserver [--addr ADDR] [--port PORT] [--speed FACTOR]\n"
    "                      [--user EMAIL] [--password PASSWORD]\n"
    "The sign-in user may also come from NIMB_DEV_USER and NIMB_DEV_PASSWORD.\n";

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

ds::Options parseOptions(int argc, char** argv) {
  ds::Options o;
  if (const char* u = std::getenv("NIMB_DEV_USER")) o.userEmail = u;
  if (const char* p = std::getenv("NIMB_DEV_PASSWORD")) o.userPassword = p;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      std::exit(0);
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
    } else if (a == "--user") {
      o.userEmail = v;
    } else if (a == "--password") {
      o.userPassword = v;
    } else {
      usageError("unknown option " + a);
    }
  }
  if (o.userEmail.empty() || o.userPassword.empty())
    usageError("the sign-in user needs an e-mail and a password");
  return o;
}

// Blocks SIGINT and SIGTERM in every thread and stops the server when one
// arrives; the server's worker threads inherit the mask.
std::thread stopOnSignal(httplib::Server& srv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return std::thread([set, &srv] {
    int sig = 0;
    sigwait(&set, &sig);
    srv.stop();
  });
}

}  // namespace

int main(int argc, char** argv) {
  ds::Options opts = parseOptions(argc, argv);
  static ds::Store store;
  ds::initStore(store, opts);

  httplib::Server srv;
  std::thread watcher = stopOnSignal(srv);
  watcher.detach();

  // Every module mounts its routes here.
  ds::mountCommon(srv, store);
  ds::mountAuth(srv, store);
  ds::mountFleet(srv, store);
  ds::mountProjects(srv, store);
  ds::mountRuns(srv, store);
  ds::mountSource(srv, store);

  int port = opts.port;
  bool bound = port == 0 ? (port = srv.bind_to_any_port(opts.addr)) > 0
                         : srv.bind_to_port(opts.addr, port);
  if (!bound) {
    std::cerr << "nimb-devserver: cannot listen on " << opts.addr << ":"
              << opts.port << "\n";
    return 1;
  }
  std::cout << "listening on http://" << opts.addr << ":" << port << std::endl;
  return srv.listen_after_bind() ? 0 : 1;
}
