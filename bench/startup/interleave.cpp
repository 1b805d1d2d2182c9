// Start-up timing of whole processes, one run of each command per round in
// turn, so that a machine whose load drifts weighs on every command alike.
// Prints the median and the 10th percentile of each, against the first.
//
//   startup_interleave ROUNDS CMD [CMD...]   (each CMD one argument, split at blanks)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWarmup = 20;
constexpr int kMaxRounds = 100000;

std::vector<std::string> words(const char* cmd) {
  std::istringstream in(cmd);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Milliseconds from spawn to exit; negative when it cannot run or fails.
double runOnce(std::vector<std::string>& argv, posix_spawn_file_actions_t* quiet) {
  std::vector<char*> av;
  for (std::string& s : argv) av.push_back(s.data());
  av.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, av[0], quiet, nullptr, av.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_interleave ROUNDS CMD [CMD...]\n");
    return 2;
  }
  int rounds = std::clamp(std::atoi(argv[1]), 1, kMaxRounds);
  std::vector<std::vector<std::string>> cmds;
  for (int i = 2; i < argc; i++) cmds.push_back(words(argv[i]));
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::vector<double>> times(cmds.size());
  for (int r = 0; r < kWarmup + rounds; r++) {
    for (size_t c = 0; c < cmds.size(); c++) {
      double ms = runOnce(cmds[c], &quiet);
      if (ms < 0) {
        std::fprintf(stderr, "startup_interleave: %s failed\n", argv[c + 2]);
        return 1;
      }
      if (r >= kWarmup) times[c].push_back(ms);
    }
  }
  double base = 0;
  for (size_t c = 0; c < cmds.size(); c++) {
    std::vector<double>& v = times[c];
    std::sort(v.begin(), v.end());
    double median = v[v.size() / 2];
    if (c == 0) base = median;
    std::printf("%-36s median %7.3f ms  p10 %7.3f ms  (%.2fx)\n", argv[c + 2], median,
                v[v.size() / 10], median / base);
  }
  return 0;
}
