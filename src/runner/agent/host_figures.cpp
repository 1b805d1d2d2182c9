/*
 * Gathers the heartbeat's host figures from uname, sysconf, /proc/meminfo, statvfs on the work
 * folder and /proc/stat, with the parsers kept apart so they work on plain text. HostProbe::sample
 * keeps the last /proc/stat totals between calls, so the load appears only from its second call
 * on. putFigures then writes each figure as JSON, null where absent.
 */
#include "runner/agent/host_figures.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "support/text.h"
#include "version/version.h"

namespace nimb::runner::agent {

namespace {

constexpr size_t kMaxProcFile = 1 << 20;

// A file that cannot be opened or read gives an empty string, which the parsers reject; at most 1
// MiB is kept.
std::string readSmall(const char* path) {
  std::ifstream in(path);
  std::string out(kMaxProcFile, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits, so "", "-1" or "12kB" are rejected.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<CpuTimes> parseProcStat(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.starts_with("cpu ")) return std::nullopt;
  std::istringstream in{std::string(line.substr(4))};
  CpuTimes t;
  int field = 0;
  for (std::string w; in >> w; field++) {
    std::optional<uint64_t> v = number(w);
    if (!v) return std::nullopt;
    t.total += *v;
    // Fields count from 0 after "cpu", e.g. "100 5 50 800 40 ..." gives idle 800+40.
    if (field == 3 || field == 4) t.idle += *v;  // idle, iowait
  }
  // A line of exactly four numbers passes, with only field 3 counted as idle.
  if (field < 4) return std::nullopt;
  return t;
}

std::optional<MemInfo> parseMeminfo(std::string_view text) {
  std::optional<uint64_t> total, avail;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string key, value, unit;
    l >> key >> value >> unit;
    std::optional<uint64_t> kib = number(value);
    // Values above 2^50 kB are skipped so the byte count, times 1024, stays below 2^60 and fits
    // int64.
    if (!kib || unit != "kB" || *kib > (uint64_t{1} << 50)) continue;
    if (key == "MemTotal:") total = *kib * 1024;
    if (key == "MemAvailable:") avail = *kib * 1024;
  }
  if (!total || !avail || *avail > *total) return std::nullopt;
  return MemInfo{static_cast<int64_t>(*total), static_cast<int64_t>(*avail)};
}

std::optional<double> cpuPercent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total || after.idle < before.idle) return std::nullopt;
  double total = static_cast<double>(after.total - before.total);
  double idle = static_cast<double>(after.idle - before.idle);
  if (idle > total) return std::nullopt;
  // E.g. idle 800 to 900 and total 1000 to 1400: 400 ticks, 100 of them idle, 75 percent busy.
  return 100.0 * (total - idle) / total;
}

std::string archLabel(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  return std::string(machine);
}

HostFigures HostProbe::sample() {
  HostFigures f;
  f.version = version::Version;
  struct utsname u {};
  if (::uname(&u) == 0) {
    f.hostname = u.nodename;
    f.os = toLower(u.sysname);
    // The raw machine name is kept; archLabel is not applied here.
    f.arch = toLower(u.machine);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  f.cpus = n > 0 ? static_cast<int>(n) : 0;
  if (std::optional<MemInfo> m = parseMeminfo(readSmall("/proc/meminfo"))) {
    f.memoryBytes = m->totalBytes;
    f.memUsedBytes = m->totalBytes - m->availableBytes;
  }
  struct statvfs vfs {};
  if (::statvfs(workDir_.c_str(), &vfs) == 0) {
    f.diskBytes = static_cast<int64_t>(vfs.f_blocks * vfs.f_frsize);
    f.diskFreeBytes = static_cast<int64_t>(vfs.f_bavail * vfs.f_frsize);
  }
  std::optional<CpuTimes> now = parseProcStat(readSmall("/proc/stat"));
  if (now && last_) f.cpuPercent = cpuPercent(*last_, *now);
  // A failed read keeps the older sample as the baseline rather than dropping it.
  if (now) last_ = now;
  return f;
}

void putFigures(const HostFigures& f, nlohmann::json& body) {
  body["hostname"] = f.hostname;
  body["os"] = f.os;
  body["arch"] = f.arch;
  body["version"] = f.version;
  body["cpus"] = f.cpus;
  body["memory_bytes"] = orNull(f.memoryBytes);
  body["mem_used_bytes"] = orNull(f.memUsedBytes);
  body["disk_bytes"] = orNull(f.diskBytes);
  body["disk_free_bytes"] = orNull(f.diskFreeBytes);
  body["cpu_percent"] = orNull(f.cpuPercent);
}

}  // namespace nimb::runner::agent
