/*
 * Helpers that read step inputs from the `with` map and resolve input paths against the job's
 * workspace.
 */
#include <cstdlib>
#include <filesystem>

#include "runner/job_run.h"
#include "support/text.h"

namespace nimb::runner {

std::vector<std::string> inputLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Uses <= so the last line, which has no newline, is still read. Each line is trimmed and blank
  // ones are dropped: " a \n\n b" gives ["a", "b"].
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string_view l = trimSpace(std::string_view(text).substr(start, nl - start));
    if (!l.empty()) out.emplace_back(l);
    start = nl + 1;
  }
  return out;
}

bool inputTrue(const std::map<std::string, std::string>& with, const std::string& key,
               bool dflt) {
  auto it = with.find(key);
  if (it == with.end() || trimSpace(it->second).empty()) return dflt;
  return toLower(trimSpace(it->second)) == "true";
}

std::string inputOr(const std::map<std::string, std::string>& with, const std::string& key,
                    const std::string& dflt) {
  auto it = with.find(key);
  if (it == with.end() || trimSpace(it->second).empty()) return dflt;
  return std::string(trimSpace(it->second));
}

std::string workspacePath(const JobRun& job, const std::string& p) {
  namespace fs = std::filesystem;
  // Only "~" and "~/..." expand, from HOME or "/" when it is unset. "~user" is treated as a
  // relative path.
  if (p == "~" || p.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    return fs::path(std::string(home ? home : "/") + p.substr(1)).lexically_normal().string();
  }
  fs::path path(p);
  if (path.is_absolute()) return path.lexically_normal().string();
  std::string out = (fs::path(job.paths.workspace) / path).lexically_normal().string();
  // Drops the trailing slash that lexically_normal keeps, so "out/" gives ".../workspace/out".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace nimb::runner
