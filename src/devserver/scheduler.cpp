/*
 * Drives each job of a run from queued to completed and rolls the jobs up into the run's status
 * and conclusion. advanceRun re-evaluates a run by ending jobs whose lease or time limit ran out,
 * then repeatedly preparing queued jobs, which checks needs, the `if` condition and the deployment
 * gate, until no more jobs end. claimJob hands a ready job to a runner under a lease. renewLeases
 * and the step and job reports then extend, feed and end that job. A job ended here while a runner
 * still holds it carries stopPending until the runner lets go, and stopPending also keeps a rerun
 * of it from being claimed.
 */
#include "devserver/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "devserver/fleet_hooks.h"
#include "devserver/job_condition.h"
#include "devserver/server.h"
#include "support/text.h"

namespace nimb::devserver {

namespace {

// How long past its time limit a job may take before we end it ourselves.
constexpr std::chrono::seconds kTimeLimitGrace{30};

// Linear search by step number; every caller turns a null result into a "no step" error.
SimStep* stepByNumber(SimJob& j, int number) {
  for (SimStep& st : j.steps) {
    if (st.number == number) return &st;
  }
  return nullptr;
}

// Only "completed" counts as ended; "running", "queued" and any other status are still open.
bool ended(const SimStep& st) { return st.status == "completed"; }

// The control plane's own line in a step's log (why a job ended). A disk
// that refuses it must not stop the job from ending, so it is only told.
void appendLine(SimStep& st, const std::string& line) {
  // Once the cap line has been written nothing follows it, so the truncation notice stays the
  // log's last line.
  if (st.logCapped) return;
  Status w = st.log.append(line + "\n");
  if (!w.ok()) std::fprintf(stderr, "nimb-devserver: %s\n", w.error().text.c_str());
}

// Ends the job here: the running step with stepConclusion, the rest skipped.
void endJob(SimJob& j, const std::string& conclusion,
            const std::string& stepConclusion, FleetTime at) {
  // Steps that already ended keep their conclusion. Only the running step gets a completedAt;
  // queued steps become skipped with no times.
  for (SimStep& st : j.steps) {
    if (ended(st)) continue;
    if (st.status == "running") {
      st.conclusion = stepConclusion;
      st.completedAt = at;
    } else {
      st.conclusion = "skipped";
    }
    st.status = "completed";
  }
  j.status = "completed";
  j.conclusion = conclusion;
  j.completedAt = at;
  // Clearing ready and the lease means claimJob and the lease check both pass over the job from
  // now on.
  j.ready = false;
  j.leaseUntil.reset();
}

// A job that a runner holds ends on our side; the runner is told to stop.
// It keeps its lease until the runner acknowledges the stop.
void stopJob(SimJob& j, const std::string& conclusion, FleetTime at) {
  // Both values are read before endJob, because endJob marks the job completed and drops its
  // lease. The lease is put back so heartbeats can still renew it and deliver the stop, and
  // advance forgets the stop once it runs out. A job that was only queued ends without
  // stopPending.
  bool held = j.status == "running";
  std::optional<FleetTime> lease = j.leaseUntil;
  endJob(j, conclusion, "cancelled", at);
  if (held) {
    j.stopPending = true;
    j.leaseUntil = lease;
  }
}

// A failed combination of a fail-fast matrix ends its siblings.
void failFast(SimRun& r, const SimJob& failed, FleetTime at) {
  if (!failed.matrix || !failed.failFast || failed.continueOnError) return;
  for (SimJob& k : r.jobs) {
    // Siblings are the other combinations with the same jobId; keys differ per combination, and
    // the failed job is skipped by address.
    if (&k == &failed || k.jobId != failed.jobId || k.status == "completed")
      continue;
    stopJob(k, "cancelled", at);
  }
}

void loseRunner(SimRun& r, SimJob& j, FleetTime at) {
  // The first open step is the one the runner was in, or the next one to run if it was between
  // steps.
  SimStep* cur = nullptr;
  for (SimStep& st : j.steps) {
    if (!ended(st)) {
      cur = &st;
      break;
    }
  }
  std::string why = "runner lost: " + j.runnerName +
                    " stopped renewing its lease";
  if (cur != nullptr) {
    appendLine(*cur, why);
    // A step that had not started is made running so that endJob gives it "failure" and a
    // completedAt instead of "skipped".
    if (cur->status != "running") {
      cur->status = "running";
      cur->startedAt = at;
    }
  }
  j.error = "runner lost";
  endJob(j, "failure", "failure", at);
  // Diagnosis runs after endJob so it sees the step's final conclusion and the appended reason.
  if (cur != nullptr) cur->diagnosis = diagnose(*cur, why);
  failFast(r, j, at);
}

// Needs ended, condition and gate: whether a queued job may run, is
// skipped, or ends here.
void prepare(Store& s, SimRun& r, SimJob& j, FleetTime now) {
  // Shards of a split job share its key: all of them must have ended.
  for (const SimJob& k : r.jobs) {
    // Any open job whose key is in needs blocks this one, so with several shards under one key
    // every shard must have completed.
    if (k.status != "completed" &&
        std::find(j.needs.begin(), j.needs.end(), k.key) != j.needs.end())
      return;
  }
  // The condition is evaluated once, while the job is queued and not yet ready. A job parked as
  // "waiting" at the gate skips this and only retries the gate.
  if (!j.ready && j.status == "queued") {
    Expected<bool> run = jobCondition(r, j);
    if (!run.ok()) {
      j.error = "if: " + run.error().text;
      // No step is running yet, so every step becomes skipped while the job itself fails and may
      // trigger fail-fast.
      endJob(j, "failure", "skipped", now);
      failFast(r, j, now);
      return;
    }
    if (!*run) {
      endJob(j, "skipped", "skipped", now);
      return;
    }
  }
  if (!j.environment.empty()) {
    DeploymentJob d{j.id, j.name, r.number, r.projectSlug, r.ref,
                    j.environment};
    Gate g = deploymentGate(s.fleet, d, now);
    if (g == Gate::Waiting) {
      j.status = "waiting";
      j.ready = false;
      return;
    }
    if (g == Gate::Rejected) {
      j.error = "deployment to " + j.environment + " was rejected";
      // A rejected deployment fails the job but, unlike a failed condition, does not trigger
      // fail-fast.
      endJob(j, "failure", "skipped", now);
      return;
    }
  }
  j.status = "queued";
  j.ready = true;
}

// The run's completedAt becomes the latest completedAt among completed jobs. It is kept only when
// every job has completed and is reset otherwise.
void summarize(SimRun& r, bool cancelled) {
  bool all = true;
  bool started = false;
  bool failed = false;
  for (const SimJob& j : r.jobs) {
    if (j.startedAt) started = true;
    if (j.status != "completed") {
      all = false;
      continue;
    }
    // Example: jobs concluding "failure" (continue-on-error) and "success" leave failed false, so
    // the run concludes "success".
    if (j.conclusion == "failure" && !j.continueOnError) failed = true;
    if (!r.completedAt || (j.completedAt && *j.completedAt > *r.completedAt))
      r.completedAt = j.completedAt;
  }
  if (cancelled) return;
  if (all) {
    r.status = "completed";
    r.conclusion = failed ? "failure" : "success";
    // A run with no jobs, or whose jobs have no completion times, takes its creation time.
    if (!r.completedAt) r.completedAt = r.createdAt;
    return;
  }
  r.completedAt.reset();
  r.status = started ? "running" : "queued";
}

std::chrono::milliseconds leaseLength(const Store& s) {
  // Example: leaseSeconds 15 gives 15000 ms.
  return std::chrono::milliseconds(s.opts.leaseSeconds * 1000);
}

// Labels compare without regard to case, as runs-on does.
bool covers(const std::vector<std::string>& labels,
            const std::vector<std::string>& wanted) {
  // Every wanted label must match some runner label, ignoring ASCII case; an empty runs-on is
  // covered by any runner.
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
    return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
      return equalFoldAscii(l, w);
    });
  });
}

}  // namespace

// A failure under continue-on-error reads as success to dependents; all other conclusions pass
// through unchanged.
std::string needsResult(const SimJob& j) {
  if (j.conclusion == "failure" && j.continueOnError) return "success";
  return j.conclusion;
}

namespace {

// What advancing can change; a run that changed is written through.
std::string signature(const SimRun& r) {
  // Only statuses, conclusions and the ready and stopPending flags are encoded. A change that
  // touches just leases, times or steps leaves the signature equal and is not written.
  std::string sig = r.status + "/" + r.conclusion;
  for (const SimJob& j : r.jobs) {
    sig += "|" + j.status + "/" + j.conclusion + (j.ready ? "r" : "") +
           (j.stopPending ? "s" : "");
  }
  return sig;
}

void advance(Store& s, SimRun& r, FleetTime now);

}  // namespace

void advanceRun(Store& s, SimRun& r, FleetTime now) {
  // An ended run is still advanced while a job has a pending stop, so that stop can be forgotten
  // once its lease runs out.
  if (r.status == "completed" || r.status == "cancelled") {
    bool held = std::any_of(r.jobs.begin(), r.jobs.end(),
                            [](const SimJob& j) { return j.stopPending; });
    if (!held) return;  // nothing left to change
  }
  std::string before = signature(r);
  advance(s, r, now);
  if (signature(r) != before) s.touch(store::Table::Runs, r.id);
}

namespace {

void advance(Store& s, SimRun& r, FleetTime now) {
  if (r.awaitingApproval) return;
  for (SimJob& j : r.jobs) {
    // The comparison is strict: at exactly leaseUntil the job still runs, and it is lost from the
    // next instant.
    if (j.status == "running" && j.leaseUntil && *j.leaseUntil < now) {
      loseRunner(r, j, now);
    }
    // The runner ends a job at its time limit; should it not, we do.
    if (j.status == "running" && j.startedAt) {
      const nlohmann::ordered_json& plan = jobPlanOf(r, j);
      auto t = plan.is_object() ? plan.find("timeout_seconds") : plan.end();
      // A missing, non-integer or non-positive timeout_seconds gives 0, which means no limit.
      int64_t limit = t != plan.end() && t->is_number_integer() ? t->get<int64_t>() : 0;
      // Example: started at t0 with a 60 s limit, the job is stopped only after t0 + 90 s, leaving
      // the runner's own timeout 30 s to report first.
      if (limit > 0 && now > *j.startedAt + std::chrono::seconds(limit) + kTimeLimitGrace) {
        j.error = fmt::format("the job exceeded its time limit of {} s", limit);
        // stopJob keeps the lease, so the runner still hears of the stop on its next beat.
        stopJob(j, "failure", now);
        failFast(r, j, now);
      }
    }
    // A runner that never acknowledged a stop is forgotten with its lease.
    if (j.stopPending && j.leaseUntil && *j.leaseUntil < now)
      j.stopPending = false;
  }
  // Leases and time limits of an ended run are still enforced above; readiness is not.
  if (r.status == "cancelled" || r.status == "completed") return;
  // Each pass can open the way for jobs that need the ones it ended.
  for (size_t pass = 0; pass <= r.jobs.size(); pass++) {
    size_t before = std::count_if(r.jobs.begin(), r.jobs.end(), [](const SimJob& j) {
      return j.status == "completed";
    });
    for (SimJob& j : r.jobs) {
      if (j.status == "queued" || j.status == "waiting") prepare(s, r, j, now);
    }
    size_t after = std::count_if(r.jobs.begin(), r.jobs.end(), [](const SimJob& j) {
      return j.status == "completed";
    });
    if (after == before) break;
  }
  summarize(r, false);
}

}  // namespace

void advanceAll(Store& s, FleetTime now) {
  for (SimRun& r : s.runs.runs) advanceRun(s, r, now);
}

std::optional<Claim> claimJob(Store& s, const Runner& runner, FleetTime now) {
  // A draining runner gets nothing new, even when a job it could take is ready.
  if (runner.draining) return std::nullopt;
  for (SimRun& r : s.runs.runs) {
    if (r.status == "completed" || r.status == "cancelled" || r.awaitingApproval)
      continue;
    // Runs and jobs are scanned in stored order and the first eligible job wins. The run is
    // advanced first so readiness reflects needs that ended since the last pass.
    advanceRun(s, r, now);
    for (SimJob& j : r.jobs) {
      // stopPending excludes a requeued job whose previous runner has not yet let go.
      if (!j.ready || j.status != "queued" || j.stopPending ||
          !covers(items(runner.labels), j.runsOn))
        continue;
      j.ready = false;
      j.status = "running";
      j.startedAt = now;
      j.runnerId = runner.id;
      j.runnerName = runner.name;
      j.leaseUntil = now + leaseLength(s);
      // Step 0 is the set-up step; stepStarted completes it when the first real step starts.
      if (!j.steps.empty() && j.steps[0].number == 0) {
        j.steps[0].status = "running";
        j.steps[0].startedAt = now;
      }
      if (!r.startedAt) r.startedAt = now;
      r.status = "running";
      return Claim{&r, &j};
    }
  }
  return std::nullopt;
}

std::vector<std::string> renewLeases(Store& s, const std::string& runnerId,
                                     const std::vector<std::string>& running,
                                     FleetTime now) {
  std::vector<std::string> stop;
  for (SimRun& r : s.runs.runs) {
    for (SimJob& j : r.jobs) {
      // A job ended here but not yet released still counts, so the runner can be told to stop it.
      if (j.runnerId != runnerId || (j.status != "running" && !j.stopPending))
        continue;
      bool listed = std::find(running.begin(), running.end(), j.id) != running.end();
      // A beat sent while the claim was answered does not list the job yet.
      bool settled = j.startedAt && now - *j.startedAt > std::chrono::seconds(3);
      // An unlisted job's lease is not renewed, so a running job the runner forgot about is
      // eventually lost.
      if (!listed) {
        // Example: claimed at t0, a beat at t0 + 1 s that omits the job does not release a pending
        // stop, but one after t0 + 3 s does.
        if (j.stopPending && settled) {
          j.stopPending = false;
          j.leaseUntil.reset();
        }
        continue;
      }
      j.leaseUntil = now + leaseLength(s);
      if (j.stopPending) stop.push_back(j.id);
    }
  }
  return stop;
}

int activeJobs(const Store& s, const std::string& runnerId) {
  int n = 0;
  for (const SimRun& r : s.runs.runs) {
    for (const SimJob& j : r.jobs) {
      if (j.runnerId == runnerId && (j.status == "running" || j.stopPending))
        n++;
    }
  }
  return n;
}

Status stepStarted(SimJob& j, int number, FleetTime now) {
  SimStep* st = stepByNumber(j, number);
  if (st == nullptr) return errorf("no step {} in the job", number);
  // Reports for an ended step or a job ended here succeed and change nothing, so a runner that was
  // stopped is not answered with an error.
  if (ended(*st) || j.status != "running") return Status();  // stopped here
  // The set-up is over once the first step starts.
  for (SimStep& setup : j.steps) {
    if (setup.number == 0 && number != 0 && setup.status == "running") {
      setup.status = "completed";
      setup.conclusion = "success";
      setup.completedAt = now;
    }
  }
  // A repeated start keeps the first startedAt.
  if (st->status == "running") return Status();
  st->status = "running";
  st->startedAt = now;
  return Status();
}

Expected<LogAppend> appendStepLog(SimJob& j, int number, size_t offset,
                                std::string_view bytes) {
  SimStep* st = stepByNumber(j, number);
  if (st == nullptr) return errorf("no step {} in the job", number);
  // The result starts as the current size and capped flag, which is what the early returns report.
  LogAppend out{st->log.size(), st->logCapped, false, false};
  if (st->logCapped) return out;
  if (offset > st->log.size()) {
    out.badOffset = true;
    return out;
  }
  // skip is how many leading bytes were already stored. Example: with "hello " (6 bytes) stored, a
  // retry at offset 0 of "hello world\n" skips 6 and appends only "world\n".
  size_t skip = st->log.size() - offset;
  // Nothing new to add is answered before the open check, so a duplicate or empty append to an
  // ended step is not refused.
  if (skip >= bytes.size()) return out;
  // Step 0 holds the job's own lines: open for as long as the job runs.
  bool open = number == 0 ? j.status == "running" : !ended(*st);
  if (!open || j.status != "running") {
    out.refused = true;
    return out;
  }
  // Log output alone is enough to mark a queued step running.
  if (st->status == "queued") st->status = "running";
  bytes.remove_prefix(skip);
  // room is clamped at 0. Example: with kMaxStepLogBytes - 1 bytes stored, "ab" has room 1, so "a"
  // is stored, followed by the truncation line, and the log is capped.
  size_t room = kMaxStepLogBytes - std::min(kMaxStepLogBytes, st->log.size());
  if (bytes.size() > room) {
    NIMB_TRY(st->log.append(bytes.substr(0, room)));
    NIMB_TRY(st->log.append(fmt::format("nimb: log truncated at {} MiB\n",
                                        kMaxStepLogBytes >> 20)));
    st->logCapped = true;
  } else {
    NIMB_TRY(st->log.append(bytes));
  }
  out.size = st->log.size();
  out.capped = st->logCapped;
  return out;
}

Status stepFinished(SimJob& j, const StepReport& rep, FleetTime now) {
  SimStep* st = stepByNumber(j, rep.number);
  if (st == nullptr) return errorf("no step {} in the job", rep.number);
  if (ended(*st) || j.status != "running") return Status();
  st->status = "completed";
  // An empty conclusion counts as success.
  st->conclusion = rep.conclusion.empty() ? "success" : rep.conclusion;
  st->exitCode = rep.exitCode;
  // A skipped step that never started gets neither time; any other step gets a start and an end.
  if (!st->startedAt && st->conclusion != "skipped") st->startedAt = now;
  if (st->startedAt) st->completedAt = now;
  st->lastLines = rep.lastLines;
  if (!rep.error.empty()) appendLine(*st, rep.error);
  // Only failures get a diagnosis; any other conclusion resets it to JSON null.
  st->diagnosis = st->conclusion == "failure"
                      ? diagnose(*st, rep.error, rep.transient)
                      : nlohmann::ordered_json();
  return Status();
}

Status jobFinished(Store& s, SimRun& r, SimJob& j, const JobReport& rep,
                   FleetTime now) {
  // A report for a job ended here is the runner letting go. Its conclusion and outputs are
  // ignored, and the job keeps the conclusion given here.
  if (j.stopPending) {
    j.stopPending = false;
    j.leaseUntil.reset();
    return Status();
  }
  if (j.status != "running") return Status();  // lost and ended already
  static const std::set<std::string> kKnown = {"success", "failure",
                                               "cancelled"};
  // A conclusion outside the three known ones, including an empty one, counts as failure.
  std::string conclusion = kKnown.count(rep.conclusion) ? rep.conclusion
                                                        : "failure";
  j.outputs = rep.outputs;
  j.error = rep.error;
  endJob(j, conclusion, conclusion, now);
  if (conclusion == "failure") failFast(r, j, now);
  // Advancing now lets dependents of this job become ready before the next claim.
  advanceRun(s, r, now);
  return Status();
}

void cancelRun(Store& s, SimRun& r, FleetTime now) {
  (void)s;
  for (SimJob& j : r.jobs) {
    // Queued jobs end with their steps skipped. Only running jobs keep a pending stop and their
    // lease.
    if (j.status != "completed") stopJob(j, "cancelled", now);
  }
  r.awaitingApproval = false;
  r.status = "cancelled";
  r.conclusion = "cancelled";
  r.completedAt = now;
}

void interruptRun(SimRun& r, const std::string& reason, FleetTime now) {
  for (SimJob& j : r.jobs) {
    if (j.status == "completed") continue;
    for (SimStep& st : j.steps) {
      if (st.status == "running") appendLine(st, reason);
    }
    j.error = reason;
    // Unlike cancelRun no stop is left pending: the job ends at once and its runner is no longer
    // waited for.
    endJob(j, "cancelled", "cancelled", now);
  }
  r.awaitingApproval = false;
  r.status = "cancelled";
  r.conclusion = "cancelled";
  r.completedAt = now;
}

void restartRun(SimRun& r, const std::function<bool(const SimJob&)>& requeue) {
  for (SimJob& j : r.jobs) {
    // Rejected jobs keep their state, so needs on them still see their old conclusions.
    if (!requeue(j)) continue;
    j.attempt++;
    j.status = "queued";
    j.conclusion.clear();
    j.error.clear();
    // ready is cleared so the next advance evaluates needs, the condition and the gate afresh.
    j.ready = false;
    // Keeping the runner and lease of a job with a pending stop lets renewLeases and jobFinished
    // still release it. Until then claimJob skips the job.
    if (!j.stopPending) {  // else the old runner still has to let go
      j.runnerId.clear();
      j.runnerName.clear();
      j.leaseUntil.reset();
    }
    j.startedAt.reset();
    j.completedAt.reset();
    j.outputs.clear();
    for (SimStep& st : j.steps) {
      st.status = "queued";
      st.conclusion.clear();
      st.exitCode.reset();
      st.startedAt.reset();
      st.completedAt.reset();
      // A log that cannot be cleared is only told and does not stop the requeue.
      if (Status c = st.log.clear(); !c.ok())
        std::fprintf(stderr, "nimb-devserver: %s\n", c.error().text.c_str());
      st.logCapped = false;
      st.lastLines.clear();
      // A diagnosis whose fix was applied survives the rerun; others are reset.
      if (!st.fixApplied) st.diagnosis = nullptr;
    }
  }
  // The run's status and times are reset even if no job was requeued.
  r.status = "queued";
  r.conclusion.clear();
  r.startedAt.reset();
  r.completedAt.reset();
}

}  // namespace nimb::devserver
