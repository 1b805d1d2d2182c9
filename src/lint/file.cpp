// Finding, compiling and reporting one workflow file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include <dirent.h>
#include <fmt/format.h>

#include "lint/lint.h"
#include "shell/out.h"
#include "support/cleanpath.h"
#include "support/env.h"
#include "support/oserror.h"

namespace nimb {
namespace {

// The seen set drops repeats, and list keeps the order in which values first appeared.
void appendNew(std::vector<std::string>& list, std::set<std::string>& seen,
               const std::string& v) {
  if (seen.insert(v).second) list.push_back(v);
}

// Steps is added to rather than assigned, so a second call on the same file would count its steps
// twice. Runner labels and used actions are deduplicated across all jobs, and steps with an empty
// Uses are skipped.
void summarisePlan(lintFile& f, const workflows::Plan& plan) {
  std::set<std::string> labels, uses;
  f.Jobs = static_cast<int>(plan.Jobs.size());
  for (const workflows::JobPlan& j : plan.Jobs) {
    f.Steps += static_cast<int>(j.Steps.size());
    for (const std::string& l : j.RunsOn) appendNew(f.RunsOn, labels, l);
    for (const workflows::StepPlan& s : j.Steps) {
      if (!s.Uses.empty()) appendNew(f.Uses, uses, s.Uses);
    }
  }
}

// Both "warn" and "warning" count as warnings. Any other level, including an empty or unknown one,
// falls to Infos.
void distribute(lintFile& f, const std::vector<workflows::Diagnostic>& ds) {
  for (const workflows::Diagnostic& d : ds) {
    if (d.Level == "error") {
      f.Errors.push_back(d);
    } else if (d.Level == "warn" || d.Level == "warning") {
      f.Warnings.push_back(d);
    } else {
      f.Infos.push_back(d);
    }
  }
}

void printFindings(std::ostream& out, const char* label,
                   const std::vector<workflows::Diagnostic>& ds) {
  for (const workflows::Diagnostic& d : ds) {
    // The label is padded to 7 columns and the code to 22, so the findings of one file line up.
    out << fmt::format("      {:<7} {:<22} {} — {}\n", label, d.Code, d.Path, d.Message);
  }
}

nlohmann::ordered_json diagnosticsJSON(const std::vector<workflows::Diagnostic>& ds) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const workflows::Diagnostic& d : ds) a.push_back(workflows::diagnosticToJSON(d));
  return a;
}

}  // namespace

// A variable that is set but empty is treated as unset.
std::string envOr(const char* key, const std::string& fallback) {
  std::string v = envText(key);
  return v.empty() ? fallback : v;
}

std::vector<std::string> findWorkflows(const std::string& dir) {
  struct stat st;
  // An existing non-directory path is linted as the only file. A path that fails stat falls
  // through to the directory scan, where opendir fails and the list comes back empty.
  if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return {dir};

  std::string wfDir = joinPath(dir, ".github/workflows");
  std::vector<std::string> found;
  DIR* d = ::opendir(wfDir.c_str());
  if (!d) return found;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The patterns *.yml and *.yaml, as plain suffix tests: a name holds no
    // separator, so the star matches any prefix, the empty one included.
    if (name.ends_with(".yml") || name.ends_with(".yaml")) {
      found.push_back(wfDir + "/" + name);
    }
  }
  ::closedir(d);
  // readdir returns entries in no set order, so sorting keeps the report stable between runs.
  std::sort(found.begin(), found.end());
  return found;
}

lintFile lintOne(const std::string& dir, const std::string& path,
                 const std::string& defaultImage, RemoteCache* cache) {
  lintFile f;
  f.Path = path;
  Expected<std::string> text = readWorkflowFile(dir, path);
  if (!text.ok()) {
    // A read failure becomes a single error with code "read" and an empty path, and the file is
    // not compiled.
    f.Errors.push_back({"error", "read", "", text.error().text});
    return f;
  }
  workflows::Compiler c;
  c.DefaultImage = defaultImage;
  // Both runner labels are mapped to the same default image.
  c.LabelImages = {{"ubuntu-latest", defaultImage}, {"ubuntu-24.04", defaultImage}};
  c.Resolve = makeResolver(dir, cache);
  workflows::Result r = workflows::Compile(*text, c);
  f.Name = r.Name;
  f.Events = r.Events;
  f.Valid = r.Valid;
  // The plan can be absent, and then the job and step counts keep their initial values.
  if (r.Plan) summarisePlan(f, *r.Plan);
  distribute(f, r.Diagnostics);
  return f;
}

void printLintFile(std::ostream& out, const lintFile& f) {
  const char* mark = "ok  ";
  // FAIL takes precedence over warn: a file is marked warn only when it is valid and has no
  // errors.
  if (!f.Valid || !f.Errors.empty()) {
    mark = "FAIL";
  } else if (!f.Warnings.empty()) {
    mark = "warn";
  }
  out << fmt::format("{}  {}  ({}) — {} jobs, {} steps, on: {}\n", mark, f.Path,
                     f.Name, f.Jobs, f.Steps, fmt::join(f.Events, ","));
  if (!f.RunsOn.empty()) {
    out << fmt::format("      runs-on: {}\n", fmt::join(f.RunsOn, " | "));
  }
  printFindings(out, "error", f.Errors);
  printFindings(out, "warn", f.Warnings);
  printFindings(out, "info", f.Infos);
}

nlohmann::ordered_json lintFileToJSON(const lintFile& f) {
  nlohmann::ordered_json j;
  j["path"] = f.Path;
  j["name"] = f.Name;
  // No events gives JSON null rather than an empty array. The optional lists that follow are left
  // out entirely when they are empty.
  j["events"] = f.Events.empty() ? nlohmann::ordered_json(nullptr)
                                 : nlohmann::ordered_json(f.Events);
  j["valid"] = f.Valid;
  j["jobs"] = f.Jobs;
  j["steps"] = f.Steps;
  if (!f.RunsOn.empty()) j["runs_on"] = f.RunsOn;
  if (!f.Uses.empty()) j["uses"] = f.Uses;
  if (!f.Errors.empty()) j["errors"] = diagnosticsJSON(f.Errors);
  if (!f.Warnings.empty()) j["warnings"] = diagnosticsJSON(f.Warnings);
  if (!f.Infos.empty()) j["infos"] = diagnosticsJSON(f.Infos);
  return j;
}

int countBroken(const std::vector<lintFile>& files) {
  // This is the same test printLintFile uses for its FAIL mark.
  return static_cast<int>(std::count_if(files.begin(), files.end(), [](const lintFile& f) {
    return !f.Valid || !f.Errors.empty();
  }));
}

}  // namespace nimb
