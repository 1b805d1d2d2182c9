// The artifacts of an exec run, downloaded next to each other.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "commands/artifacts.h"
#include "commands/exec.h"
#include "support/cleanpath.h"
#include "support/oserror.h"
#include "support/quote.h"

namespace nimb {
namespace {

// The directory and its missing parents, 0755 before the creation mask.
Status makeDirs(const std::string& dir) {
  std::string path = cleanPath(dir);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status();
    return errorf("mkdir {}: not a directory", path);
  }
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) NIMB_TRY(makeDirs(path.substr(0, slash)));
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return osError("mkdir", path, errno);
  return Status();
}

}  // namespace

Status pullArtifacts(const Client& api, const Context& ctx, std::ostream& w,
                     const std::string& runId, const std::string& dir) {
  Expected<std::vector<api::Artifact>> all = listArtifacts(api, ctx, "500");
  NIMB_TRY(all);
  std::vector<api::Artifact> kept;
  for (const api::Artifact& a : *all) {
    if (a.runId == runId) kept.push_back(a);
  }
  if (kept.empty()) {
    w << "no artifacts produced\n";
    return Status();
  }
  NIMB_TRY(makeDirs(dir));
  for (const api::Artifact& a : kept) {
    // The name comes from the server: it must not lead the file elsewhere.
    std::string rel = a.name + ".tar.gz";
    if (!staysInside(rel) || cleanPath(rel) == "." || rel.find('\0') != std::string::npos) {
      return errorf("artifact {}: its file would lie outside {}", quote(a.name), dir);
    }
    std::string target = joinPath(dir, rel);
    NIMB_TRY(downloadArtifact(api, ctx, a.id, target));
    w << fmt::format("pulled {} \u2192 {}\n", a.name, target);
    w.flush();
  }
  return Status();
}

}  // namespace nimb
