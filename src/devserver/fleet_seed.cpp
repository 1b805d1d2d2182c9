#include <chrono>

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
  f.orgSettings = {{"self_heal", "off"},
                   {"public_ci", "off"},
                   {"auto_update", "on"}};
  return f;
}

}  // namespace nimb::devserver
