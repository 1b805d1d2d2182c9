// Load on a running devserver over loopback: C clients, R mixed requests
// each (reads, secret and run writes, step log appends, bundle uploads), then
// a check that every write answered with success can be read back. Prints
// the request count, errors, lost writes, throughput and latency
// percentiles. No request is retried: every failed request, refused or
// unanswered, counts as an error.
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
#include "load_runner.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// main clamps the client and request counts into 1..kMaxClients and 1..kMaxRequests.
constexpr int kMaxClients = 200;
constexpr int kMaxRequests = 10000;
// Each client stops starting requests once this much time has passed since the deadline was set,
// even if it has requests left.
constexpr auto kDeadline = std::chrono::minutes(5);
// Each client rewrites a few secrets of its own: the server keeps at most a
// thousand, and the load measures the server, not that limit.
constexpr int kSecretsPerClient = 4;

// kKinds is also the size of every per-kind array, so a new kind must go before it and get a name
// in kKindNames.
enum Kind { kRead, kWrite, kLogAppend, kUpload, kKinds };
constexpr const char* kKindNames[kKinds] = {"read", "write", "log append", "upload"};

// Everything up to runnerAuth is filled before the client threads start and is only read by them,
// except logs, where each client changes only its own element. Latencies, written and runs are
// merged under mu once per client. The two error counters are atomic because every thread bumps
// them directly.
struct Shared {
  std::string host;
  int port = 0;
  std::string token;
  std::string workflowId;
  std::string logWorkflowId;
  std::vector<std::pair<std::string, std::string>> bundles;  // hash, bytes
  std::vector<load::LogJob> logs;  // one per client
  httplib::Headers runnerAuth;
  std::mutex mu;
  std::vector<double> latencies[kKinds];  // milliseconds
  // A set, because each client rewrites the same few names over and over; each name is kept once.
  std::set<std::string> written;  // secret names answered 200
  std::vector<std::string> runs;  // run ids answered 201
  std::atomic<int> transportErrors{0};
  std::atomic<int> statusErrors{0};
  Clock::time_point deadline;
};

// Counts a refusal when a response came back with the wrong status, and an unanswered request when
// none came back. Only the first five of each counter are printed, which keeps stderr short.
void reportError(Shared& sh, int client, int i, const httplib::Result& r) {
  int n = r ? ++sh.statusErrors : ++sh.transportErrors;
  if (n <= 5)
    std::fprintf(stderr, "request %d of client %d: %s\n", i, client,
                 r ? (std::to_string(r->status) + " " + r->body).c_str()
                   : httplib::to_string(r.error()).c_str());
}

// Reads the whole file into a string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Request i does the work picked by i % 8, so every eight requests are four reads, a secret write,
// a run trigger, an upload and a log append. Latencies and successful writes stay in locals until
// the end, so the lock is taken only once.
void client(Shared& sh, int id, int requests) {
  httplib::Client c(sh.host, sh.port);
  c.set_keep_alive(true);
  c.set_read_timeout(60, 0);
  httplib::Headers h = {{"Authorization", "Bearer " + sh.token}};
  std::vector<double> mine[kKinds];
  std::vector<std::string> names, runs;
  std::string lastRun;
  // This client's own log job. No other thread changes its written text while the clients run, so
  // it needs no lock.
  load::LogJob& log = sh.logs[id];
  for (int i = 0; i < requests && Clock::now() < sh.deadline; i++) {
    auto t0 = Clock::now();
    // want, kind, name and line are reset for each request. send sets them for its case, and the
    // check below uses name and line to tell a secret write from a log append.
    int want = 200;
    Kind kind = kRead;
    std::string name, line;
    auto send = [&]() -> httplib::Result {
      switch (i % 8) {
        case 0:
          return c.Get("/api/v1/runs?limit=20", h);
        case 1:
          kind = kWrite;
          // The name cycles through kSecretsPerClient names per client. For example, client 3 at i
          // = 41 is in round 41 / 8 = 5, and 5 % 4 = 1, so it writes LOAD_3_1.
          name = "LOAD_" + std::to_string(id) + "_" +
                 std::to_string(i / 8 % kSecretsPerClient);
          return c.Put(("/api/v1/secrets/" + name).c_str(), h,
                       json{{"value", "v" + std::to_string(i)}}.dump(),
                       "application/json");
        case 2: {
          kind = kWrite;
          want = 201;
          auto r = c.Post(("/api/v1/projects/load/workflows/" + sh.workflowId +
                           "/runs").c_str(), h, "{}", "application/json");
          // Only a 201 updates lastRun. Case 5 then reads that run, and a success also records it
          // for the lost-writes check.
          if (r && r->status == 201)
            lastRun = json::parse(r->body)["run"]["id"].get<std::string>();
          return r;
        }
        case 3: {
          kind = kUpload;
          // The index (id * 7 + i) spreads clients over the bundles. With eight bundles, client 1
          // at i = 3 uploads bundle 10 % 8 = 2.
          const auto& [hash, bytes] = sh.bundles[(id * 7 + i) % sh.bundles.size()];
          return c.Put(("/api/v1/projects/load/source?sha256=" + hash).c_str(), h,
                       bytes, "application/gzip");
        }
        case 4: {
          kind = kLogAppend;
          line = "client " + std::to_string(id) + " request " + std::to_string(i) + "\n";
          // The offset is the byte count this client has had acknowledged so far. The server's
          // answer must then report that count plus this line as the new size.
          std::string path = "/api/v1/runner/jobs/" + log.jobId + "/steps/" +
                             std::to_string(log.step) +
                             "/log?offset=" + std::to_string(log.written.size());
          return c.Post(path.c_str(), sh.runnerAuth, line, "application/octet-stream");
        }
        case 5:
          // Until this client has created a run there is none to read, so it lists projects
          // instead.
          return lastRun.empty() ? c.Get("/api/v1/projects", h)
                                 : c.Get(("/api/v1/runs/" + lastRun).c_str(), h);
        case 6:
          return c.Get("/api/v1/artifacts?limit=10", h);
        default:
          return c.Get("/api/v1/secrets", h);
      }
    };
    httplib::Result r = send();
    // The time also covers parsing the answer of a run trigger, since send parses it before
    // returning. Failed requests are timed and counted too.
    mine[kind].push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // No response, or any status other than want, is one error, and nothing is recorded as
    // written.
    if (!r || r->status != want) {
      reportError(sh, id, i, r);
    } else if (!name.empty()) {
      names.push_back(name);
    } else if (!line.empty()) {
      // The stored size must be what was there plus this line.
      if (json::parse(r->body)["size"] != log.written.size() + line.size()) {
        reportError(sh, id, i, r);
      } else {
        log.written += line;
      }
    } else if (i % 8 == 2) {
      // Reached for case 2 only after a 201, which also set lastRun to the new run's id.
      runs.push_back(lastRun);
    }
  }
  // One lock per client merges its latencies, secret names and run ids into the shared totals.
  std::lock_guard<std::mutex> lock(sh.mu);
  for (int k = 0; k < kKinds; k++)
    sh.latencies[k].insert(sh.latencies[k].end(), mine[k].begin(), mine[k].end());
  sh.written.insert(names.begin(), names.end());
  sh.runs.insert(sh.runs.end(), runs.begin(), runs.end());
}

// Creates project "load" at WORKDIR/repo with two dispatch workflows, looks up both ids and builds
// eight bundles. Returns 0 on success, or 1 with a line on stderr.
int setUp(Shared& sh, const std::string& work) {
  httplib::Client c(sh.host, sh.port);
  httplib::Headers h = {{"Authorization", "Bearer " + sh.token}};
  std::string repo = work + "/repo";
  std::filesystem::create_directories(repo + "/.github/workflows");
  std::ofstream(repo + "/.github/workflows/ci.yml")
      << "name: Load\non: workflow_dispatch\njobs:\n  build:\n"
         "    runs-on: ubuntu-latest\n    steps:\n      - run: echo load\n";
  std::ofstream(repo + "/.github/workflows/logs.yml")
      << "name: Logs\non: workflow_dispatch\njobs:\n  log:\n"
         "    runs-on: " << load::kLabel << "\n    steps:\n      - run: echo log\n";
  // The answer is not checked. Set-up fails only when the workflow list below cannot be read or
  // lacks either workflow.
  c.Post("/api/v1/projects", h,
         json{{"slug", "load"}, {"local_path", repo}}.dump(), "application/json");
  auto w = c.Get("/api/v1/projects/load/workflows", h);
  if (!w || w->status != 200) {
    std::fprintf(stderr, "devserver_load: no workflow list\n");
    return 1;
  }
  json workflows = json::parse(w->body)["workflows"];
  for (const json& wf : workflows) {
    std::string path = wf.value("path", "");
    // Matches on the end of the path; if several paths match, the last one listed wins.
    if (path.ends_with("ci.yml")) sh.workflowId = wf["id"];
    if (path.ends_with("logs.yml")) sh.logWorkflowId = wf["id"];
  }
  if (sh.workflowId.empty() || sh.logWorkflowId.empty()) {
    std::fprintf(stderr, "devserver_load: workflows not found: %s\n", w->body.c_str());
    return 1;
  }
  for (int i = 0; i < 8; i++) {
    std::string dir = work + "/bundle" + std::to_string(i);
    std::filesystem::create_directories(dir);
    // Bundle i holds one file of 4096 * (i + 1) copies of the letter 'a' + i. For example, bundle
    // 2 is 12288 bytes of 'c', so the eight hashes differ.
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

// Secrets answered 200 that are not listed, and runs answered 201 that
// cannot be read.
size_t lostWrites(Shared& sh) {
  httplib::Client c(sh.host, sh.port);
  httplib::Headers h = {{"Authorization", "Bearer " + sh.token}};
  auto r = c.Get("/api/v1/secrets", h);
  std::set<std::string> listed;
  // A failed listing counts as an empty one, so every written secret then counts as lost.
  json all = r && r->status == 200 ? json::parse(r->body) : json::object();
  for (const json& s : all.value("secrets", json::array())) listed.insert(s["name"]);
  size_t lost = 0;
  for (const std::string& n : sh.written) lost += listed.count(n) == 0;
  for (const std::string& id : sh.runs) {
    auto run = c.Get(("/api/v1/runs/" + id).c_str(), h);
    // A run that answered 201 counts as lost if reading it back gives no 200.
    lost += !run || run->status != 200;
  }
  return lost;
}

// Takes the vector by value, so sorting leaves the caller's order alone. The index is p * (n - 1)
// truncated, so with 10 samples p99 is index 8 (8.91) and max is index 9.
std::string percentiles(std::vector<double> v) {
  if (v.empty()) return "";
  std::sort(v.begin(), v.end());
  auto pct = [&](double p) { return v[static_cast<size_t>(p * (v.size() - 1))]; };
  char buf[96];
  std::snprintf(buf, sizeof buf, "p50 %.1f ms  p99 %.1f ms  max %.1f ms", pct(0.5),
                pct(0.99), pct(1.0));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: devserver_load URL TOKEN [CLIENTS] [REQUESTS] [WORKDIR]\n");
    return 2;
  }
  std::string url = argv[1];
  Shared sh;
  // Only loopback URLs are accepted; the port is the number after the prefix.
  if (!url.starts_with("http://127.0.0.1:")) {
    std::fprintf(stderr, "devserver_load: only http://127.0.0.1:PORT is allowed\n");
    return 2;
  }
  sh.host = "127.0.0.1";
  sh.port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  sh.token = argv[2];
  // Defaults are 50 clients and 200 requests. Out-of-range values are clamped, so 500 clients
  // becomes 200, and a non-number becomes 1.
  int clients = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kMaxClients) : 50;
  int requests = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, kMaxRequests) : 200;
  std::string work = argc > 5 ? argv[5] : "/tmp";
  if (setUp(sh, work) != 0) {
    std::fprintf(stderr, "devserver_load: set-up failed\n");
    return 1;
  }
  // The runner must be set up before any client starts: claimJobs fills one log job per client,
  // which client indexes by id, and appends need runnerAuth.
  load::Runner runner(sh.host, sh.port);
  if (!runner.join(sh.token) ||
      !runner.claimJobs(sh.token, "load", sh.logWorkflowId, clients, sh.logs)) {
    std::fprintf(stderr, "devserver_load: runner set-up failed\n");
    return 1;
  }
  sh.runnerAuth = runner.auth();
  // Heartbeats go out for every claimed job while the clients run, and stop only after all threads
  // have joined.
  runner.startHeartbeats(sh.logs);

  sh.deadline = Clock::now() + kDeadline;
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; i++)
    threads.emplace_back(client, std::ref(sh), i, requests);
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Returns how many heartbeats failed; they count as errors below.
  int beatErrors = runner.stopHeartbeats();

  // Lost writes add up secrets not listed, runs not readable and acknowledged log bytes not given
  // back.
  size_t lost = lostWrites(sh) + load::lostLogBytes(sh.host, sh.port, sh.token, sh.logs);
  bool finished = runner.finish(sh.logs);

  std::vector<double> all;
  for (auto& k : sh.latencies) all.insert(all.end(), k.begin(), k.end());
  // Every kind of failure counts: unanswered requests, refused requests and failed heartbeats.
  int errors = sh.transportErrors + sh.statusErrors + beatErrors;
  std::printf("requests %zu  errors %d (unanswered %d, refused %d, heartbeats %d)  "
              "lost writes %zu  seconds %.2f  throughput %.0f/s  %s\n",
              all.size(), errors, sh.transportErrors.load(), sh.statusErrors.load(),
              beatErrors, lost, secs, all.size() / secs, percentiles(all).c_str());
  for (int k = 0; k < kKinds; k++)
    std::printf("  %-10s %5zu  %s\n", kKindNames[k], sh.latencies[k].size(),
                percentiles(sh.latencies[k]).c_str());
  // Exits 0 only with no errors, no lost writes and every job finished.
  return errors == 0 && lost == 0 && finished ? 0 : 1;
}
