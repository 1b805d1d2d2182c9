/*
 * Checks the /proc parsers on fixed text, the load formula, the architecture labels, and one live
 * probe of this host, which assumes Linux.
 */
#include "runner/agent/host_figures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace nimb::runner::agent {
namespace {

TEST(HostFigures, ProcStat) {
  std::optional<CpuTimes> t =
      parseProcStat("cpu  100 5 50 800 40 0 5 0 0 0\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total, 1000u);
  EXPECT_EQ(t->idle, 840u);
  // Rejected: empty text, only a per-processor line, a non-number, and three numbers.
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu  1 2 x 4 5\n", "cpu  1 2 3\n"}) {
    EXPECT_FALSE(parseProcStat(bad)) << bad;
  }
}

TEST(HostFigures, Meminfo) {
  // MemFree is ignored; only MemTotal and MemAvailable matter.
  std::optional<MemInfo> m = parseMeminfo(
      "MemTotal:       4194304 kB\nMemFree:  100 kB\nMemAvailable:   2621440 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->totalBytes, int64_t{4194304} * 1024);
  EXPECT_EQ(m->availableBytes, int64_t{2621440} * 1024);
  for (const char* bad : {"MemTotal: 10 kB\n",                       // no MemAvailable
                          "MemTotal: 10 kB\nMemAvailable: 20 kB\n",  // more free than all
                          "MemTotal: x kB\nMemAvailable: 1 kB\n"}) {
    EXPECT_FALSE(parseMeminfo(bad)) << bad;
  }
}

TEST(HostFigures, LoadBetweenTwoSamples) {
  // Arguments are {idle, total}: 100 idle of 400 ticks is 75 percent; 400 idle of 400 is zero.
  EXPECT_DOUBLE_EQ(*cpuPercent({800, 1000}, {900, 1400}), 75.0);
  EXPECT_DOUBLE_EQ(*cpuPercent({800, 1000}, {1200, 1400}), 0.0);
  EXPECT_FALSE(cpuPercent({800, 1000}, {800, 1000}));  // no time passed
  EXPECT_FALSE(cpuPercent({800, 1000}, {700, 1100}));  // counters went back
}

TEST(HostFigures, ArchitectureLabels) {
  EXPECT_EQ(archLabel("x86_64"), "x64");
  EXPECT_EQ(archLabel("aarch64"), "arm64");
  EXPECT_EQ(archLabel("riscv64"), "riscv64");
}

TEST(HostFigures, ThisHost) {
  HostProbe probe(std::filesystem::temp_directory_path().string());
  HostFigures first = probe.sample();
  EXPECT_GT(first.cpus, 0);
  EXPECT_EQ(first.os, "linux");
  ASSERT_TRUE(first.memoryBytes && first.memUsedBytes && first.diskBytes && first.diskFreeBytes);
  EXPECT_GT(*first.memoryBytes, *first.memUsedBytes);
  EXPECT_GE(*first.diskBytes, *first.diskFreeBytes);
  EXPECT_FALSE(first.cpuPercent);  // one sample tells no load
  std::atomic<long> spin{0};
  // Burns processor time so ticks pass between the two samples.
  for (long i = 0; i < 20000000; i++) spin.fetch_add(i, std::memory_order_relaxed);
  HostFigures second = probe.sample();
  // Even so the counters may not have moved, in which case no load is given.
  if (second.cpuPercent) {
    EXPECT_GE(*second.cpuPercent, 0.0);
    EXPECT_LE(*second.cpuPercent, 100.0);
  }

  nlohmann::json body;
  putFigures(first, body);
  // The first sample had no load, so its key is present but null.
  EXPECT_TRUE(body["cpu_percent"].is_null());
  EXPECT_EQ(body["memory_bytes"], *first.memoryBytes);
}

}  // namespace
}  // namespace nimb::runner::agent
