#pragma once
// The host's figures that a heartbeat carries and `runners list` shows:
// processors, memory, disk of the work folder, load, memory in use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimb::runner::agent {

struct HostFigures {
  std::string hostname, os, arch, version;
  int cpus = 0;
  std::optional<int64_t> memoryBytes, memUsedBytes;
  std::optional<int64_t> diskBytes, diskFreeBytes;
  std::optional<double> cpuPercent;  // absent until two samples exist
};

// Cumulative processor time of the "cpu" line of /proc/stat, in ticks.
struct CpuTimes {
  uint64_t idle = 0;   // idle + iowait
  uint64_t total = 0;  // every field
};

struct MemInfo {
  int64_t totalBytes = 0;
  int64_t availableBytes = 0;
};

std::optional<CpuTimes> parseProcStat(std::string_view text);
std::optional<MemInfo> parseMeminfo(std::string_view text);
// Busy share between two samples, 0 to 100; nullopt when no time passed.
std::optional<double> cpuPercent(const CpuTimes& before, const CpuTimes& after);

// "x86_64" -> "x64", "aarch64" -> "arm64", others as they are.
std::string archLabel(std::string_view machine);

// Reads the figures; keeps the last processor sample to tell the load over
// the time between two calls. One thread uses it.
class HostProbe {
 public:
  explicit HostProbe(std::string workDir) : workDir_(std::move(workDir)) {}
  HostFigures sample();

 private:
  std::string workDir_;
  std::optional<CpuTimes> last_;
};

// The heartbeat's figure keys (null for what the host could not tell).
void putFigures(const HostFigures& f, nlohmann::json& body);

}  // namespace nimb::runner::agent
