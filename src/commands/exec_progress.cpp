/*
 * Shows bundling and uploading on a single terminal progress line. Each wrapper builds a Progress
 * over term and hands the underlying call a callback that feeds fresh counts to line.update. On
 * success it writes the final text with line.finish. When the Progress is not enabled, the plain
 * call runs with no callback. The two text builders format the counts, and both the live updates
 * and the final line use them.
 */
#include "commands/exec_progress.h"

#include <fmt/format.h>

#include "shell/out.h"
#include "support/counting_source.h"

namespace nimb {

std::string bundlingText(int64_t paths, int64_t bytes) {
  return fmt::format("bundling: {} files, {}", paths, humanBytes(bytes));
}

std::string uploadingText(int64_t sent, int64_t total,
                          std::chrono::steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  // The rate is averaged over the whole elapsed time, and zero elapsed time gives 0 instead of a
  // division by zero. For example, 100 bytes in 0.5 s gives 200/s.
  auto rate = seconds > 0 ? static_cast<int64_t>(static_cast<double>(sent) / seconds) : 0;
  return fmt::format("uploading: {} of {} ({}/s)", humanBytes(sent),
                     humanBytes(total), humanBytes(rate));
}

Expected<Bundle> bundleShowingProgress(const Context& ctx, const std::string& dir,
                                     std::ostream* term, Progress::Clock clock) {
  Progress line(term, std::move(clock));
  BundleOptions opts;
  opts.ctx = &ctx;
  // Without a progress line the bundle runs with no callback, so no text is built.
  if (!line.enabled()) return bundleDir(dir, opts);
  int64_t paths = 0, bytes = 0;
  // The callback keeps the latest counts in locals, which the final line reuses after bundleDir
  // returns. line.update is given a lambda rather than ready text.
  opts.progress = [&](int64_t p, int64_t n) {
    paths = p;
    bytes = n;
    line.update([&] { return bundlingText(paths, bytes); });
  };
  Expected<Bundle> b = bundleDir(dir, opts);
  // The final line is written only on success; on failure the error goes back with the line left
  // unfinished.
  if (b.ok()) line.finish(bundlingText(paths, bytes));
  return b;
}

Status uploadShowingProgress(const Client& api, const Context& ctx,
                             std::string_view path, ByteSource& body,
                             int64_t total, std::ostream* term,
                             nlohmann::json* out, Progress::Clock clock) {
  Progress line(term, std::move(clock));
  if (!line.enabled()) return api.putFile(ctx, path, body, out);
  // CountingSource passes the running count of bytes that putFile reads through it to this
  // callback, which drives each update.
  CountingSource counted(body, [&](int64_t sent) {
    line.update([&] { return uploadingText(sent, total, line.elapsed()); });
  });
  Status st = api.putFile(ctx, path, counted, out);
  // counted.count() is the number of bytes actually read, which may differ from total.
  if (st.ok()) line.finish(uploadingText(counted.count(), total, line.elapsed()));
  return st;
}

}  // namespace nimb
