// actions/cache, actions/cache/restore and actions/cache/save through the
// sink. A cache is archived relative to the deepest folder holding its
// paths, and restored to the folder the same paths give.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>

#include "runner/archive.h"
#include "runner/file_set.h"

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

// Key rules: non-empty, at most 512 characters, no commas. A 513-character key fails on length
// before the comma check.
Status validKey(const std::string& key) {
  if (key.empty()) return errorf("cache: input key is required");
  if (key.size() > 512) return errorf("cache: key is longer than 512 characters");
  if (key.find(',') != std::string::npos) return errorf("cache: key may not contain commas");
  return Status::OK();
}

// Collects the files under the cache root rule; no files is a warning and success, not an error.
// The archive goes to a fixed temporary file that is removed afterwards.
Status save(JobRun& job, const std::string& key, const std::vector<std::string>& paths,
            StepLog& log) {
  Expected<FileSet> set = collectFiles(job, paths, RootRule::Cache);
  NIMB_TRY(set);
  if (set->files.empty()) {
    log.line("Warning: cache: no files found for the given path; nothing saved");
    return Status::OK();
  }
  std::string file = job.paths.temp + "/cache-save.tar.gz";
  Status st = createArchive(set->root, set->files, file);
  if (st.ok()) st = job.sink.saveCache(key, file);
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  fs::remove(file, ec);
  if (st.ok()) log.line(fmt::format("Cache saved with key {} ({} bytes)", key, size));
  return st;
}

}  // namespace

// SaveOnly saves immediately and never fails the step; the restoring modes try the primary key,
// then each restore key, and report the match through outputs.
StepOutcome cacheAction(JobRun& job, const StepCall& step, StepLog& log, CacheMode mode) {
  std::string key = inputOr(step.with, "key", "");
  if (Status st = validKey(key); !st.ok()) return failed(st.error().text);
  std::vector<std::string> paths = inputLines(inputOr(step.with, "path", ""));
  if (paths.empty()) return failed("cache: input path is required");

  if (mode == CacheMode::SaveOnly) {
    // As elsewhere, a cache that cannot be stored is a warning, not a failure.
    if (Status st = save(job, key, paths, log); !st.ok())
      log.line("Warning: cache not saved: " + st.error().text);
    return {};
  }
  // The primary key is tried first, then the restore-keys lines in order.
  std::vector<std::string> keys{key};
  for (const std::string& k : inputLines(inputOr(step.with, "restore-keys", ""))) keys.push_back(k);
  std::string file = job.paths.temp + "/cache-restore.tar.gz";
  Expected<std::optional<std::string>> hit = job.sink.restoreCache(keys, file);
  StepOutcome out;
  std::optional<std::string> matched;
  // A failed restore is only a warning and is treated as a miss below.
  if (!hit.ok()) {
    log.line("Warning: cache not restored: " + hit.error().text);
  } else if (*hit) {
    // The root comes from the same paths and rule as on save, so the archive's relative names land
    // where they were collected from.
    std::string root = searchRootOf(job, paths, RootRule::Cache);
    std::error_code ec;
    fs::create_directories(root, ec);
    Status st = extractArchive(file, root);
    if (!st.ok()) return failed("cache: " + st.error().text);
    matched = **hit;
    log.line(fmt::format("Cache restored from key {}", *matched));
  } else {
    log.line(fmt::format("Cache not found for input keys: {}", fmt::join(keys, ", ")));
  }
  std::error_code ec;
  fs::remove(file, ec);
  // Only a match on the primary key is a hit: with key "deps-abc" and a match on restore key
  // "deps-", cache-hit is "false", and in RestoreAndSave mode a save is queued.
  bool exact = matched && *matched == key;
  out.outputs["cache-hit"] = exact ? "true" : "false";
  // The primary and matched key outputs are set only in RestoreOnly mode.
  if (mode == CacheMode::RestoreOnly) {
    out.outputs["cache-primary-key"] = key;
    out.outputs["cache-matched-key"] = matched.value_or("");
  }
  // A restore error also leaves matched empty, so fail-on-cache-miss fails the step then too.
  if (!matched && inputTrue(step.with, "fail-on-cache-miss", false))
    return failed(fmt::format("cache: no cache found for key {}", key));
  // Queued saves run later through savePendingCaches, with the same key and paths.
  if (mode == CacheMode::RestoreAndSave && !exact) job.pendingSaves.push_back({key, paths});
  return out;
}

// Saves each queued cache in order; a failure becomes a warning and the rest still run.
void savePendingCaches(JobRun& job, StepLog& log) {
  for (const JobRun::PendingSave& p : job.pendingSaves)
    if (Status st = save(job, p.key, p.paths, log); !st.ok())
      log.line("Warning: cache not saved: " + st.error().text);
}

}  // namespace nimb::runner
