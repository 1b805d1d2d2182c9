#include <chrono>
#include <cstdint>
#include <string>

#include "devserver/server.h"
#include "devserver/fleet_state.h"

namespace nimb::devserver {

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

Runner runner(std::string name, std::string os, std::string arch, int cpus,
              int64_t memGiB, int64_t diskGiB) {
  Runner r;
  r.id = newUUID();
  r.name = name;
  r.hostname = name + ".fleet.internal";
  r.os = std::move(os);
  r.arch = std::move(arch);
  r.cpus = cpus;
  r.memoryBytes = memGiB * kGiB;
  r.diskBytes = diskGiB * kGiB;
  r.labels = {"self-hosted", r.os, r.arch};
  r.version = "2.4.1";
  r.status = "online";
  return r;
}

void withLoad(Runner& r, double cpu, int64_t memUsed, int64_t diskFree,
              FleetTime at) {
  r.cpuPercent = cpu;
  r.memUsedBytes = memUsed;
  r.diskFreeBytes = diskFree;
  r.metricsAt = at;
  r.lastHeartbeatAt = at;
}

// Bytes of every value, so that a download shows whether it arrives byte
// for byte.
std::string sampleBytes(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// An earlier run's outputs, so that artifacts and the cache are not empty
// before the first run.
void seedOutputs(FleetState& f, FleetTime now) {
  StoredArtifact a;
  a.id = newUUID();
  a.runId = newUUID();
  a.name = "coverage-report";
  a.bytes = sampleBytes(96 * 1024 + 7);
  a.sha256 = sha256Hex(a.bytes);
  a.createdAt = now - std::chrono::hours(30);
  a.expiresAt = now + std::chrono::hours(24 * 60);
  a.runNumber = 1;
  a.projectSlug = "demo";
  f.artifacts.push_back(std::move(a));
  CacheEntry e;
  e.id = newUUID();
  e.projectId = newUUID();
  e.key = "deps-linux-x64-3f2a9c";
  e.scope = "project";
  e.sizeBytes = 48 << 20;
  e.createdAt = now - std::chrono::hours(30);
  e.lastUsedAt = now - std::chrono::hours(2);
  e.expiresAt = now + std::chrono::hours(24 * 5);
  f.cache.push_back(std::move(e));
}

}  // namespace

FleetState seededFleet(FleetTime now) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  FleetState f;
  Runner a = runner("build-01", "linux", "x64", 8, 16, 200);
  withLoad(a, 12.6, 6 * kGiB + kGiB / 2, 120 * kGiB, now - seconds(4));
  a.activeJobs = 1;
  Runner b = runner("build-02", "linux", "arm64", 4, 4, 100);
  withLoad(b, 3.2, 1536LL << 20, 80 * kGiB, now - seconds(9));
  b.labels.push_back("gpu");
  // A freshly enrolled host: it beats but has not sent a load sample yet.
  Runner c = runner("mac-01", "macos", "arm64", 10, 32, 500);
  c.lastHeartbeatAt = now - seconds(20);
  // A host that went away: no heartbeat for a while, no figures.
  Runner d = runner("win-01", "windows", "x64", 8, 32, 250);
  d.status = "offline";
  d.lastHeartbeatAt = now - minutes(90);
  f.runners = {a, b, c, d};
  seedOutputs(f, now);
  f.orgSettings = {{"self_heal", "off"},
                   {"public_ci", "off"},
                   {"auto_update", "on"}};
  return f;
}

}  // namespace nimb::devserver
