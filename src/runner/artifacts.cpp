// actions/upload-artifact and actions/download-artifact through the sink.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>

#include "runner/archive.h"
#include "runner/file_set.h"
#include "support/glob.h"

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

// Names become file names on the control plane: nothing that could leave
// its folder or confuse a shell.
Status validArtifactName(const std::string& name) {
  // The whole name ".", ".." or empty is refused first, then each character: "a/b" reports '/',
  // and a tab reports control characters rather than the raw byte.
  if (name.empty() || name == "." || name == "..")
    return errorf("artifact name \"{}\" is not valid", name);
  for (char c : name)
    if (c == '/' || c == '\\' || c == '"' || c == ':' || c == '<' || c == '>' || c == '|' ||
        c == '*' || c == '?' || static_cast<unsigned char>(c) < 0x20)
      return errorf("artifact name \"{}\" may not contain {}", name,
                    static_cast<unsigned char>(c) < 0x20 ? std::string("control characters")
                                                         : "'" + std::string(1, c) + "'");
  return Status::OK();
}

// The target folder of a download: the workspace or a path the step names.
std::string downloadDir(const JobRun& job, const StepCall& step) {
  // An empty or absent path input means the workspace itself.
  std::string p = inputOr(step.with, "path", "");
  return p.empty() ? job.paths.workspace : workspacePath(job, p);
}

// Creates dir, downloads to a fixed temporary file, unpacks it, and removes the file whether or
// not either step failed; the first failure is returned.
Status downloadInto(JobRun& job, const std::string& name, const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errorf("create \"{}\": {}", dir, ec.message());
  std::string file = job.paths.temp + "/artifact-download.tar.gz";
  Status st = job.sink.downloadArtifact(name, file);
  if (st.ok()) st = extractArchive(file, dir);
  fs::remove(file, ec);
  return st;
}

}  // namespace

// Checks the name, the path lines and if-no-files-found before touching any file, then collects,
// archives to a fixed temporary file and uploads; the archive is removed on success and on
// failure.
StepOutcome uploadArtifactAction(JobRun& job, const StepCall& step, StepLog& log) {
  std::string name = inputOr(step.with, "name", "artifact");
  if (Status st = validArtifactName(name); !st.ok()) return failed(st.error().text);
  std::vector<std::string> lines = inputLines(inputOr(step.with, "path", ""));
  if (lines.empty()) return failed("upload-artifact: input path is required");
  std::string ifNone = inputOr(step.with, "if-no-files-found", "warn");
  if (ifNone != "warn" && ifNone != "error" && ifNone != "ignore")
    return failed(fmt::format("upload-artifact: if-no-files-found must be warn, error or "
                              "ignore, not \"{}\"", ifNone));
  Expected<FileSet> set = collectFiles(job, lines, RootRule::Artifact);
  if (!set.ok()) return failed("upload-artifact: " + set.error().text);
  // With no files, "error" fails the step, "warn" logs a warning, and "ignore" stays silent; the
  // last two succeed without uploading.
  if (set->files.empty()) {
    std::string msg = fmt::format("No files were found with the provided path: {}. No artifacts "
                                  "will be uploaded.", fmt::join(lines, ", "));
    if (ifNone == "error") return failed(msg);
    if (ifNone == "warn") log.line("Warning: " + msg);
    return {};
  }
  bool overwrite = inputTrue(step.with, "overwrite", false);
  // Only without overwrite is the run's list fetched, and a name already in it fails the step
  // before any archive is built.
  if (!overwrite) {
    Expected<std::vector<std::string>> names = job.sink.listArtifacts();
    if (!names.ok()) return failed("upload-artifact: " + names.error().text);
    if (std::find(names->begin(), names->end(), name) != names->end())
      return failed(fmt::format("an artifact named \"{}\" already exists in this run; set "
                                "overwrite: true to replace it", name));
  }
  std::string file = job.paths.temp + "/artifact-upload.tar.gz";
  Status st = createArchive(set->root, set->files, file);
  if (st.ok()) st = job.sink.uploadArtifact(name, file, overwrite);
  std::error_code ec;
  // The size is read before removal; it is only logged when upload succeeded, so a failed
  // file_size never shows.
  uintmax_t size = fs::file_size(file, ec);
  fs::remove(file, ec);
  if (!st.ok()) return failed("upload-artifact: " + st.error().text);
  log.line(fmt::format("Uploaded artifact {}: {} files, {} bytes", name, set->files.size(), size));
  return {};
}

// With a name, that one artifact goes into dir directly. Without one, every listed artifact whose
// name matches pattern (default "*") is fetched.
StepOutcome downloadArtifactAction(JobRun& job, const StepCall& step, StepLog& log) {
  std::string dir = downloadDir(job, step);
  std::string name = inputOr(step.with, "name", "");
  if (!name.empty()) {
    if (Status st = validArtifactName(name); !st.ok()) return failed(st.error().text);
    Expected<std::vector<std::string>> names = job.sink.listArtifacts();
    if (!names.ok()) return failed("download-artifact: " + names.error().text);
    // A missing name is reported before any download starts.
    if (std::find(names->begin(), names->end(), name) == names->end())
      return failed(fmt::format("artifact \"{}\" not found in this run", name));
    if (Status st = downloadInto(job, name, dir); !st.ok())
      return failed("download-artifact: " + st.error().text);
    log.line(fmt::format("Downloaded artifact {} to {}", name, dir));
    return {};
  }
  std::string pattern = inputOr(step.with, "pattern", "*");
  bool merge = inputTrue(step.with, "merge-multiple", false);
  Expected<std::vector<std::string>> names = job.sink.listArtifacts();
  if (!names.ok()) return failed("download-artifact: " + names.error().text);
  int count = 0;
  for (const std::string& n : *names) {
    Expected<bool> m = matchName(pattern, n);
    if (!m.ok()) return failed(fmt::format("download-artifact: pattern \"{}\": {}", pattern,
                                           m.error().text));
    // Listed names that fail validation are skipped silently, so they never become a folder under
    // dir.
    if (!*m || !validArtifactName(n).ok()) continue;
    // Without merge-multiple, artifacts "a" and "b" land in dir/a and dir/b; with it, both unpack
    // into dir and later files overwrite earlier ones of the same name.
    if (Status st = downloadInto(job, n, merge ? dir : dir + "/" + n); !st.ok())
      return failed("download-artifact: " + st.error().text);
    count++;
  }
  // A pattern matching nothing still succeeds, logging 0 artifacts.
  log.line(fmt::format("Downloaded {} artifacts to {}", count, dir));
  return {};
}

}  // namespace nimb::runner
