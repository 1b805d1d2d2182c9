// Load on a running devserver over loopback: C clients, R mixed requests
// each (reads, writes, log reads, uploads), then a check that every write
// that was answered with success is listed. Prints the request count,
// errors, lost writes, throughput and latency percentiles.
//
//   devserver_load URL TOKEN [CLIENTS] [REQUESTS] [WORKDIR]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bundle/bundle.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kMaxClients = 200;
constexpr int kMaxRequests = 10000;
constexpr auto kDeadline = std::chrono::minutes(5);

struct Shared {
  std::string host;
  int port = 0;
  std::string token;
  std::string workflowId;
  std::vector<std::pair<std::string, std::string>> bundles;  // hash, bytes
  std::mutex mu;
  std::vector<double> latencies;  // milliseconds
  std::set<std::string> written;  // secret names answered 200
  std::atomic<int> errors{0};
  Clock::time_point deadline;
};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void client(Shared& sh, int id, int requests) {
  httplib::Client c(sh.host, sh.port);
  c.set_keep_alive(true);
  c.set_read_timeout(60, 0);
  httplib::Headers h = {{"Authorization", "Bearer " + sh.token}};
  std::vector<double> mine;
  std::vector<std::string> names;
  std::string lastRun;
  for (int i = 0; i < requests && Clock::now() < sh.deadline; i++) {
    auto t0 = Clock::now();
    int want = 200;
    std::string name;
    auto send = [&]() -> httplib::Result {
      switch (i % 8) {
        case 0:
        case 4:
          return c.Get("/api/v1/runs?limit=20", h);
        case 1:
          name = "LOAD_" + std::to_string(id) + "_" + std::to_string(i);
          return c.Put(("/api/v1/secrets/" + name).c_str(), h,
                       json{{"value", "v" + std::to_string(i)}}.dump(),
                       "application/json");
        case 2: {
          want = 201;
          auto r = c.Post(("/api/v1/projects/load/workflows/" + sh.workflowId +
                           "/runs").c_str(), h, "{}", "application/json");
          if (r && r->status == 201)
            lastRun = json::parse(r->body)["run"]["id"].get<std::string>();
          return r;
        }
        case 3: {
          const auto& [hash, bytes] = sh.bundles[(id * 7 + i) % sh.bundles.size()];
          return c.Put(("/api/v1/projects/load/source?sha256=" + hash).c_str(), h,
                       bytes, "application/gzip");
        }
        case 5:
          return lastRun.empty() ? c.Get("/api/v1/projects", h)
                                 : c.Get(("/api/v1/runs/" + lastRun).c_str(), h);
        case 6:
          return c.Get("/api/v1/artifacts?limit=10", h);
        default:
          return c.Get("/api/v1/secrets", h);
      }
    };
    httplib::Result r = send();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    mine.push_back(ms);
    if (!r || r->status != want) {
      sh.errors++;
      if (sh.errors < 5)
        std::fprintf(stderr, "request %d of client %d: %s\n", i, id,
                     r ? (std::to_string(r->status) + " " + r->body).c_str()
                       : httplib::to_string(r.error()).c_str());
    } else if (!name.empty()) {
      names.push_back(name);
    }
  }
  std::lock_guard<std::mutex> lock(sh.mu);
  sh.latencies.insert(sh.latencies.end(), mine.begin(), mine.end());
  sh.written.insert(names.begin(), names.end());
}

int setUp(Shared& sh, const std::string& work) {
  httplib::Client c(sh.host, sh.port);
  httplib::Headers h = {{"Authorization", "Bearer " + sh.token}};
  std::string repo = work + "/repo";
  std::filesystem::create_directories(repo + "/.github/workflows");
  std::ofstream(repo + "/.github/workflows/ci.yml")
      << "name: Load\non: workflow_dispatch\njobs:\n  build:\n"
         "    runs-on: ubuntu-latest\n    steps:\n      - run: echo load\n";
  c.Post("/api/v1/projects", h,
         json{{"slug", "load"}, {"local_path", repo}}.dump(), "application/json");
  auto w = c.Get("/api/v1/projects/load/workflows", h);
  if (!w || w->status != 200) {
    std::fprintf(stderr, "devserver_load: no workflow list\n");
    return 1;
  }
  sh.workflowId = json::parse(w->body)["workflows"][0]["id"];
  for (int i = 0; i < 8; i++) {
    std::string dir = work + "/bundle" + std::to_string(i);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/f.txt") << std::string(4096 * (i + 1), 'a' + i);
    auto b = nimb::bundleDir(dir);
    if (!b.ok()) {
      std::fprintf(stderr, "devserver_load: %s\n", b.error().text.c_str());
      return 1;
    }
    sh.bundles.emplace_back(b->hash, slurp(b->path));
    std::filesystem::remove(b->path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: devserver_load URL TOKEN [CLIENTS] [REQUESTS] [WORKDIR]\n");
    return 2;
  }
  std::string url = argv[1];
  Shared sh;
  if (!url.starts_with("http://127.0.0.1:")) {
    std::fprintf(stderr, "devserver_load: only http://127.0.0.1:PORT is allowed\n");
    return 2;
  }
  sh.host = "127.0.0.1";
  sh.port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  sh.token = argv[2];
  int clients = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kMaxClients) : 50;
  int requests = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, kMaxRequests) : 200;
  std::string work = argc > 5 ? argv[5] : "/tmp";
  if (setUp(sh, work) != 0) {
    std::fprintf(stderr, "devserver_load: set-up failed\n");
    return 1;
  }
  sh.deadline = Clock::now() + kDeadline;
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; i++)
    threads.emplace_back(client, std::ref(sh), i, requests);
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();

  // Every secret answered 200 must be listed.
  httplib::Client c(sh.host, sh.port);
  auto r = c.Get("/api/v1/secrets", {{"Authorization", "Bearer " + sh.token}});
  std::set<std::string> listed;
  json all = r && r->status == 200 ? json::parse(r->body) : json::object();
  for (const json& s : all.value("secrets", json::array())) listed.insert(s["name"]);
  size_t lost = 0;
  for (const std::string& n : sh.written) lost += listed.count(n) == 0;

  std::sort(sh.latencies.begin(), sh.latencies.end());
  auto pct = [&](double p) {
    if (sh.latencies.empty()) return 0.0;
    return sh.latencies[static_cast<size_t>(p * (sh.latencies.size() - 1))];
  };
  std::printf("requests %zu  errors %d  lost writes %zu  seconds %.2f  "
              "throughput %.0f/s  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
              sh.latencies.size(), sh.errors.load(), lost, secs,
              sh.latencies.size() / secs, pct(0.5), pct(0.99), pct(1.0));
  return sh.errors == 0 && lost == 0 ? 0 : 1;
}
