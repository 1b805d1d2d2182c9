// exec: bundle the working tree, store it once per content, run a workflow
// on it, stream the logs, pull the artifacts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bundle/bundle.h"
#include "commands/commands.h"
#include "commands/exec.h"
#include "commands/exec_progress.h"
#include "shell/out.h"
#include "support/cleanpath.h"
#include "support/file_source.h"
#include "support/oserror.h"

namespace nimb {
namespace {

using json = nlohmann::json;

// Removes the temporary bundle however the command ends.
struct BundleFile {
  std::string path;
  // An empty path means there is nothing to remove; unlink's result is ignored.
  ~BundleFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// An absolute dir is only cleaned; a relative one is joined to the working directory.
Expected<std::string> absoluteDir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return cleanPath(dir);
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096 until
  // the path fits. Any other errno becomes the error.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return osError("getwd", "", errno);
    buf.resize(buf.size() * 2);
  }
  return joinPath(buf.data(), dir);
}

std::string bundleRef(const json& source) { return textAt(source, "bundle_ref"); }

// Looks the content up and uploads the bundle only when the control plane
// does not hold it; prints which of the two happened. Returns the reference
// to the stored bundle. The upload's progress goes to term (null: none).
Expected<std::string> storeSource(const Client& api, const Context& ctx, std::ostream& w,
                                std::ostream* term, const std::string& slug,
                                const Bundle& b, int64_t size) {
  std::string base = "/projects/" + pathSegment(slug) + "/source";
  Query q{{"sha256", {b.hash}}};
  json found;
  // The lookup by content hash runs first. Only a 404 means the bundle is unknown and leads to an
  // upload; any other failure, such as 500 or 401, is returned before anything is uploaded.
  Status looked = api.get(ctx, base + "/resolve", &q, &found);
  if (looked.ok()) {
    w << fmt::format("reusing {} (content already uploaded)\n", bundleRef(found));
    return bundleRef(found);
  }
  if (!isStatus(looked.error(), 404)) return looked.error();
  NIMB_TRY_ASSIGN(std::unique_ptr<FileSource> body, FileSource::open(b.path));
  json stored;
  NIMB_TRY(uploadShowingProgress(api, ctx, base + "?sha256=" + b.hash, *body, size,
                                 term, &stored));
  w << fmt::format("uploaded {}\n", bundleRef(stored));
  return bundleRef(stored);
}

Expected<api::Run> trigger(const Client& api, const Context& ctx, const std::string& slug,
                    const std::string& workflowId, const json& body) {
  json answer;
  NIMB_TRY(api.post(ctx,
                    "/projects/" + pathSegment(slug) + "/workflows/" +
                        pathSegment(workflowId) + "/runs",
                    &body, &answer));
  return api::decodeRunAction(answer);
}

int64_t sizeOnDisk(const std::string& path) {
  struct stat st;
  // A failed stat gives 0 instead of an error.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

Status cmdExec(Cli& c, const Context& ctx, const Args& args) {
  NIMB_TRY(c.requireAuth());
  NIMB_TRY_ASSIGN(Flags f, parseFlags(args, {"workflow", "dir", "pull", "event", "ref", "sha"}));
  std::string workflow = f.get("workflow");
  if (workflow.empty() && !f.args.empty()) workflow = f.args[0];
  // Project and workflow are checked before anything is bundled.
  if (c.project.empty()) {
    return errorf("project required — --project or `nimb config set project <slug>`");
  }
  if (workflow.empty()) {
    return errorf("usage: nimb exec <workflow> [--dir DIR] [--pull DIR] [--ref R] [--sha S]");
  }
  // Without --dir the current directory is bundled.
  Expected<std::string> dir = absoluteDir(f.get("dir").empty() ? "." : f.get("dir"));
  NIMB_TRY(dir);
  struct stat st;
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return errorf("--dir {} is not a readable directory", *dir);
  }

  std::ostream* term = c.term;
  Expected<Bundle> b = bundleShowingProgress(ctx, *dir, term);
  if (!b.ok()) return wrap("bundle", b.error());
  // Declared right after bundling succeeds, so every later return removes the bundle file.
  BundleFile cleanup{b->path};
  // With --json, the progress lines go to the error stream, and standard output gets only the
  // final JSON record.
  std::ostream& w = c.json ? *c.err : *c.out;
  int64_t size = sizeOnDisk(b->path);
  w << fmt::format("bundled {} files from {} ({})\n", b->count, *dir, humanBytes(size));
  NIMB_TRY(checkOutput(w));

  Client api = c.api();
  Expected<std::string> ref = storeSource(api, ctx, w, term, c.project, *b, size);
  NIMB_TRY(ref);
  Expected<std::string> workflowId = resolveWorkflow(c, ctx, c.project, workflow);
  NIMB_TRY(workflowId);
  json body = {{"bundle_ref", *ref},
               {"event", f.get("event").empty() ? "workflow_dispatch" : f.get("event")},
               {"ref", f.get("ref")},
               {"sha", f.get("sha")}};
  Expected<api::Run> started = trigger(api, ctx, c.project, *workflowId, body);
  NIMB_TRY(started);
  w << fmt::format("run {} (#{}) started\n", started->id, started->runNumber);
  NIMB_TRY(checkOutput(w));

  api::Run run;
  // streamRun fills run with the finished run.
  NIMB_TRY(streamRun(api, ctx, w, started->id, run));
  if (c.json) {
    printJSON(*c.out, api::encode(run));
  } else {
    w << fmt::format("run {}: {}\n", shortID(run.id), run.conclusion.text());
  }
  w.flush();
  // Artifacts are pulled whatever the conclusion, before the failure is returned.
  if (!f.get("pull").empty()) NIMB_TRY(pullArtifacts(api, ctx, w, run.id, f.get("pull")));
  if (run.conclusion == api::Conclusion::Success) return Status();
  // An empty conclusion falls back to the status, so a cancelled run with conclusion "" gives "run
  // concluded cancelled".
  return errorf("run concluded {}", run.conclusion.empty() ? run.status.text()
                                                      : run.conclusion.text());
}

}  // namespace nimb
