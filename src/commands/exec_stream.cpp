// Live step logs of a run, fetched by byte offset pass after pass.
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "commands/exec.h"
#include "shell/out.h"

namespace nimb {
namespace {

// This is the pause between passes. Each pass fetches the whole run detail again, along with any
// new log text of each started step.
constexpr auto kPassInterval = std::chrono::milliseconds(700);

// Queued and Running count as active. A step in any other status can be closed once its log is
// read to the end.
bool activeStatus(const api::Word<api::RunStatus>& s) {
  return s == api::RunStatus::Running || s == api::RunStatus::Queued;
}

// What one streamRun call remembers per step id.
struct StreamState {
  // Holds the byte offset of the next log text to request. A missing id reads as 0, so a newly
  // seen step starts at the beginning of its log.
  std::map<std::string, int64_t> offsets;
  // Records whether the step's header was printed, so the header appears once per step.
  std::map<std::string, bool> headed;
  // Set once the closing line is printed; after that the step's log is not fetched again.
  std::map<std::string, bool> finished;
};

void streamStep(const Client& api, const Context& ctx, std::ostream& w,
                const api::Job& job, const api::Step& step, StreamState& st) {
  // Queued steps get neither a header nor a log request until they start.
  if (step.status == api::RunStatus::Queued) return;
  if (!st.headed[step.id]) {
    w << fmt::format("== {} \u203a {}\n", job.name, step.name);
    st.headed[step.id] = true;
  }
  if (st.finished[step.id]) return;
  // A failed request is simply asked again, at the same offset, next pass.
  Expected<api::StepLog> chunk = fetchStepLog(api, ctx, step.id, st.offsets[step.id]);
  if (!chunk.ok()) return;
  if (!chunk->text.empty()) w << chunk->text;
  st.offsets[step.id] = chunk->nextOffset;
  // Closing needs both a non-active status and an offset at or past the reported size, so text
  // written just before the step ended is still printed first.
  if (!activeStatus(step.status) && st.offsets[step.id] >= chunk->size) {
    st.finished[step.id] = true;
    w << fmt::format("-- {}: {}\n", step.name,
                     first({chunk->conclusion.text(), step.conclusion.text(), "done"}));
  }
}

}  // namespace

Status streamRun(const Client& api, const Context& ctx, std::ostream& w,
                 const std::string& runId, api::Run& final) {
  StreamState st;
  for (;;) {
    Expected<api::RunDetail> d = fetchRunDetail(api, ctx, runId);
    if (!d.ok()) {
      // When the detail read fails, final is left as an empty run record.
      final = api::Run();
      return d.error();
    }
    for (const api::Job& job : d->jobs) {
      for (const api::Step& step : job.steps) streamStep(api, ctx, w, job, step, st);
    }
    final = d->run;
    // An error status from checkOutput on w stops the polling.
    NIMB_TRY(checkOutput(w));
    if (final.status == api::RunStatus::Completed ||
        final.status == api::RunStatus::Cancelled) {
      return Status();
    }
    // If sleepFor returns false, the loop ends with the context's error, and final keeps the last
    // record read.
    if (!ctx.sleepFor(kPassInterval)) return ctx.err();
  }
}

}  // namespace nimb
