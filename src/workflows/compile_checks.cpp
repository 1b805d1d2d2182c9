// The driver's first-pass checks of one ordinary job (not a reusable caller)
// and the workflow-level checks that walk the jobs.
#include "workflows/compile_checks.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "support/quote.h"
#include "support/text.h"

namespace nimb::workflows {
namespace {

// The step count limit for one job; checkSteps reports a larger count.
constexpr size_t kMaxSteps = 100;

// A null value means no container and gives no diagnostic. For a mapping, any key other than image
// and env warns; for example, "ports" warns at jobs.x.container.ports.
void checkContainer(diagnostics& d, const std::string& base, const Any& c) {
  std::string path = base + ".container";
  if (c.isNull()) return;
  if (c.isObject()) {
    const AnyMap& m = c.asObject();
    auto image = m.find("image");
    if (image == m.end() || !image->second.isString()) {
      d.errorf("job-container", path, "container.image is required");
    }
    for (const auto& [key, value] : m) {
      if (key == "image" || key == "env") continue;
      d.warnf("job-container", path + "." + key,
              fmt::format("container option {} is not implemented and is ignored",
                          quote(key)));
    }
    return;
  }
  if (c.isString()) {
    if (isBlank(c.asString())) {
      d.errorf("job-container", path, "container image must not be empty");
    }
    return;
  }
  d.errorf("job-container", path,
           "container must be an image string or a mapping");
}

// Follows the same shape as checkContainer: null passes, and a mapping needs a non-blank string
// name and, if present, a string url. Other keys warn, a blank string is an error, and any other
// kind is an error.
void checkEnvironment(diagnostics& d, const std::string& base, const Any& e) {
  std::string path = base + ".environment";
  if (e.isNull()) return;
  if (e.isObject()) {
    const AnyMap& m = e.asObject();
    auto name = m.find("name");
    if (name == m.end() || !name->second.isString() ||
        isBlank(name->second.asString())) {
      d.errorf("environment", path + ".name",
               "environment.name is required and must be a string");
    }
    auto url = m.find("url");
    if (url != m.end() && !url->second.isString()) {
      d.errorf("environment", path + ".url", "environment.url must be a string");
    }
    for (const auto& [key, value] : m) {
      if (key == "name" || key == "url") continue;
      d.warnf("environment", path + "." + key,
              fmt::format("environment option {} is not implemented and is ignored",
                          quote(key)));
    }
    return;
  }
  if (e.isString()) {
    if (isBlank(e.asString())) {
      d.errorf("environment", path, "environment name must not be empty");
    }
    return;
  }
  d.errorf("environment", path,
           "environment must be a name string or a mapping with name");
}

// Each service gets either its validation error or its warnings, never both.
void checkServices(diagnostics& d, const std::string& base, const Job& job) {
  for (const auto& [name, value] : job.Services) {
    std::string path = base + ".services." + name;
    Status st = validateService(name, value);
    if (!st.ok()) {
      d.errorf("services", path, st.error().text);
    } else {
      serviceWarnings(d, path, value);
    }
  }
}

// The empty and too-many errors do not stop validation. Every step is still checked, with paths
// such as "jobs.build.steps[3]". seenIDs is shared across all steps of the job, so validateStep
// sees the ids of earlier steps.
void checkSteps(diagnostics& d, const std::string& base, const Job& job) {
  if (job.Steps.empty()) {
    d.errorf("no-steps", base + ".steps", "job must define at least one step");
  }
  if (job.Steps.size() > kMaxSteps) {
    d.errorf("too-many-steps", base + ".steps",
             fmt::format("job defines {} steps; the limit is {}",
                         job.Steps.size(), kMaxSteps));
  }
  std::set<std::string> seenIDs;
  for (size_t i = 0; i < job.Steps.size(); i++) {
    validateStep(d, fmt::format("{}.steps[{}]", base, i), job.Steps[i],
                 seenIDs);
  }
}

// Only labels that contain an expression not mentioning "matrix." warn. For example, "${{
// inputs.os }}" warns, while "${{ matrix.os }}" and "ubuntu" do not.
void checkRunsOnLabels(diagnostics& d, const std::string& base,
                       const Job& job) {
  for (const std::string& label : job.RunsOn) {
    if (label.find("${{") == std::string::npos ||
        label.find("matrix.") != std::string::npos) {
      continue;
    }
    d.warnf("runs-on", base + ".runs-on",
            fmt::format("runs-on label {} uses a context NIMB cannot resolve "
                        "at compile time; the literal label must exist on a "
                        "runner",
                        quote(label)));
  }
}

// The matrix note appears whenever the matrix is non-empty. The split conflicts are checked only
// when a split is requested, and both can be reported together.
void checkStrategy(diagnostics& d, const std::string& base, const Job& job) {
  if (!job.Strategy) return;
  const Strategy& s = *job.Strategy;
  if (!s.Matrix.empty()) {
    d.info("matrix", base + ".strategy.matrix",
           "matrix expansion is limited to 256 combinations");
  }
  if (!s.Split.requested()) return;
  std::string path = base + ".strategy.split";
  if (!job.Environment.isNull()) {
    d.errorf("split", path, "strategy.split cannot be combined with environment");
  }
  if (s.Matrix.count("shard")) {
    d.errorf("split", path,
             "strategy.split reserves the matrix axis \"shard\"");
  }
}

}  // namespace

// The function-local static compiles the pattern once, and its initialisation is thread-safe. For
// example, "_build-2" matches and "2build" does not.
bool matchesJobID(std::string_view id) {
  static const RE2 re("^[A-Za-z_][A-Za-z0-9_-]*$");
  return RE2::FullMatch(id, re);
}

// A missing runs-on is reported, but the remaining checks still run, in the order listed in the
// header.
void checkJob(diagnostics& d, const std::string& id, const Job& job) {
  std::string base = "jobs." + id;
  if (job.RunsOn.empty()) {
    d.errorf("runs-on", base + ".runs-on", "job must declare runs-on");
  }
  checkContainer(d, base, job.Container);
  checkServices(d, base, job);
  checkEnvironment(d, base, job.Environment);
  checkSteps(d, base, job);
  checkRunsOnLabels(d, base, job);
  checkStrategy(d, base, job);
}

// An iterative depth-first search with three states. Unvisited jobs are not yet reached,
// InProgress jobs are on the current path, and Done jobs are fully explored and cannot lead back
// to the path.
std::vector<std::string> detectCycle(
    const std::map<std::string, std::optional<Job>>& jobs) {
  enum State { Unvisited, InProgress, Done };
  // The keys view the strings in jobs, so the map is valid only while jobs is.
  std::map<std::string_view, State> state;
  // The path as (id, index of the next need to look at); an explicit stack
  // so that a long chain of jobs cannot exhaust the call stack.
  std::vector<std::pair<std::string_view, size_t>> stack;
  for (const auto& [start, unused] : jobs) {
    if (state[start] != Unvisited) continue;
    state[start] = InProgress;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      auto& [id, next] = stack.back();
      // The map needs a std::string key for find. The id is always present, because every stacked
      // id comes from jobs' own keys.
      const std::optional<Job>& job = jobs.find(std::string(id))->second;
      if (!job || next >= job->Needs.size()) {
        state[id] = Done;
        stack.pop_back();
        continue;
      }
      // next is advanced here, before any emplace_back below, because pushing can reallocate the
      // stack and invalidate the id and next references.
      const std::string& need = job->Needs[next++];
      auto it = jobs.find(need);
      // Unknown needs are skipped here; firstPass reports them.
      if (it == jobs.end()) continue;
      std::string_view nid = it->first;
      State& s = state[nid];
      if (s == Unvisited) {
        s = InProgress;
        stack.emplace_back(nid, 0);
      } else if (s == InProgress) {
        size_t from = 0;
        while (stack[from].first != nid) from++;
        std::vector<std::string> cycle;
        for (size_t k = from; k < stack.size(); k++) {
          cycle.emplace_back(stack[k].first);
        }
        cycle.emplace_back(nid);
        return cycle;
      }
    }
  }
  return {};
}

}  // namespace nimb::workflows
