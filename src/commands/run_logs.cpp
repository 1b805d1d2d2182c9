// Step logs of a run, once or while they grow.
#include <chrono>
#include <ostream>

#include "commands/runs.h"
#include "shell/out.h"

namespace nimb {

namespace {

constexpr auto kLogPoll = std::chrono::milliseconds(800);

bool jobTaken(const api::Job& j, const std::string& filter) {
  return filter.empty() || filter == j.key || filter == j.jobKey ||
         filter == j.name;
}

bool stepTaken(const api::Step& s, const std::string& filter) {
  return filter.empty() || filter == std::to_string(s.number);
}

bool active(const api::Word<api::RunStatus>& status) {
  return status == api::RunStatus::Running || status == api::RunStatus::Queued;
}

// Prints one step's log from offset 0: one chunk, or until the step has
// ended and its whole log was read.
Status streamStep(Cli& c, const Context& ctx, const Client& api,
                  const api::Step& s, bool follow) {
  *c.out << "== " << s.name << '\n';
  int64_t offset = 0;
  for (;;) {
    Expected<api::StepLog> chunk = fetchStepLog(api, ctx, s.id, offset);
    NIMB_TRY(chunk);
    *c.out << chunk->text;
    NIMB_TRY(checkOutput(*c.out));
    if (!follow) return Status();
    offset = chunk->nextOffset;
    if (!active(chunk->status) && offset >= chunk->size) return Status();
    // The deadline cuts the pause short; the next request then reports it.
    c.pause(ctx, kLogPoll);
  }
}

}  // namespace

Status runLogs(Cli& c, const Context& ctx, const std::string& runId,
               const std::string& jobFilter, const std::string& stepFilter,
               const std::string& follow) {
  Client api = c.api();
  Expected<api::RunDetail> d = fetchRunDetail(api, ctx, runId);
  NIMB_TRY(d);
  std::vector<const api::Step*> taken;
  for (const api::Job& j : d->jobs) {
    if (!jobTaken(j, jobFilter)) continue;
    for (const api::Step& s : j.steps) {
      if (stepTaken(s, stepFilter)) taken.push_back(&s);
    }
  }
  if (taken.empty()) return errorf("no steps matched");
  for (const api::Step* s : taken) {
    NIMB_TRY(streamStep(c, ctx, api, *s, !follow.empty()));
  }
  return Status();
}

}  // namespace nimb
