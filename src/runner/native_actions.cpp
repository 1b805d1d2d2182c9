// The actions this runner implements itself, and actions/checkout.
#include <fmt/format.h>

#include <filesystem>

#include "runner/archive.h"
#include "runner/job_run.h"
#include "support/process.h"
#include "support/text.h"

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

// The checkout's target: the workspace or a folder inside it.
Expected<std::string> checkoutDir(const JobRun& job, const std::string& path) {
  // An empty path checks out into the workspace itself.
  if (path.empty()) return job.paths.workspace;
  if (fs::path(path).is_absolute()) return errorf("checkout path \"{}\" must be relative", path);
  std::string dir = workspacePath(job, path);
  // The "/" suffix stops a sibling from passing the check: with workspace "/w/ws", "/w/ws2" starts
  // with "/w/ws" but not with "/w/ws/", so it is rejected.
  if (dir != job.paths.workspace && dir.rfind(job.paths.workspace + "/", 0) != 0)
    return errorf("checkout path \"{}\" leaves the workspace", path);
  return dir;
}

Status copyFolder(const std::string& from, const std::string& to) {
  std::error_code ec;
  // Copies the whole tree, keeps symlinks as links rather than following them, and replaces files
  // that already exist at the target.
  fs::copy(from, to,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::overwrite_existing,
           ec);
  if (ec) return errorf("copy \"{}\": {}", from, ec.message());
  return Status::OK();
}

}  // namespace

// Checks out the run's source into the target folder. A bundle or a commit goes through a tar file
// in the temp folder and is unpacked. A folder source is copied directly. With no source, the step
// succeeds with only a log line.
StepOutcome checkoutAction(JobRun& job, const StepCall& step, StepLog& log) {
  Expected<std::string> dir = checkoutDir(job, inputOr(step.with, "path", ""));
  if (!dir.ok()) return failed(dir.error().text);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return failed(fmt::format("checkout: {}", ec.message()));
  const JobSource& src = job.order.source;
  // All archive-based kinds share this one file name; it is removed after the switch, whether the
  // checkout worked or not.
  std::string archive = job.paths.temp + "/source.tar";
  Status st;
  switch (src.kind) {
    case JobSource::Kind::None:
      log.line("No source for this run: nothing to check out");
      return {};
    case JobSource::Kind::Bundle:
      log.line("Unpacking the uploaded working tree");
      st = job.sink.fetchSource(src, archive);
      if (st.ok()) st = extractArchive(archive, *dir);
      break;
    case JobSource::Kind::GitCommit: {
      log.line(fmt::format("Checking out {} at {}", src.path, src.commit));
      // `git archive` writes only the tracked content of that commit, not the `.git` folder or
      // uncommitted changes.
      Expected<ProcessResult> r = runProcess(
          {"git", "-C", src.path, "archive", "--format=tar", "-o", archive, src.commit},
          ProcessOptions{true, std::nullopt});
      if (!r.ok()) st = r.error();
      else if (r->exitStatus != 0)
        st = errorf("git archive {}: {}", src.commit,
                    std::string(trimSpace(r->err.substr(0, r->err.find('\n')))));
      else st = extractArchive(archive, *dir);
      break;
    }
    case JobSource::Kind::Folder:
      log.line(fmt::format("Copying {}", src.path));
      st = copyFolder(src.path, *dir);
      break;
  }
  // Removal errors are ignored; if no archive was written, there is nothing to remove.
  fs::remove(archive, ec);
  if (!st.ok()) return failed("checkout: " + st.error().text);
  return {};
}

// `action` arrives lower-cased and without its "@ref", so "Actions/Cache@v4" reaches the cache
// branch.
StepOutcome runNativeAction(JobRun& job, const StepCall& step, StepLog& log,
                            const std::string& action) {
  if (action == "actions/checkout") return checkoutAction(job, step, log);
  if (action == "actions/upload-artifact") return uploadArtifactAction(job, step, log);
  if (action == "actions/download-artifact") return downloadArtifactAction(job, step, log);
  if (action == "actions/cache") return cacheAction(job, step, log, CacheMode::RestoreAndSave);
  if (action == "actions/cache/restore") return cacheAction(job, step, log, CacheMode::RestoreOnly);
  if (action == "actions/cache/save") return cacheAction(job, step, log, CacheMode::SaveOnly);
  return failed(fmt::format("native action {} is not implemented by this runner", action));
}

}  // namespace nimb::runner
