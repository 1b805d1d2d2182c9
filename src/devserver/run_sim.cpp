// The run simulation: jobs wait for their needs and their deployment gate,
// then run their steps one after the other for a fixed simulated time each.
#include <algorithm>
#include <chrono>

#include "devserver/fleet_hooks.h"
#include "devserver/runs.h"
#include "devserver/server.h"

namespace nimb::devserver {

namespace {

// Real seconds are divided by the simulation speed. For example, 10 s at speed 2 becomes 5 s of
// fleet time.
FleetTime after(FleetTime t, double seconds, double speed) {
  return t + std::chrono::duration_cast<FleetTime::duration>(
                 std::chrono::duration<double>(seconds / speed));
}

// Returns the first job with that key, or nullptr when none has it.
const SimJob* jobByKey(const SimRun& r, const std::string& key) {
  for (const SimJob& j : r.jobs) {
    if (j.key == key) return &j;
  }
  return nullptr;
}

// Ends every step that has not ended with the given conclusion.
void endSteps(SimJob& j, const std::string& conclusion, FleetTime at) {
  // Completed steps keep their own conclusion. Only a running step gets an end time; queued steps
  // are relabelled without one.
  for (SimStep& st : j.steps) {
    if (st.status == "completed") continue;
    if (st.status == "running") {
      st.completedAt = at;
    }
    st.status = "completed";
    st.conclusion = conclusion;
  }
}

// Steps not yet ended are always marked skipped, whatever conclusion the job itself gets.
void endJob(SimJob& j, const std::string& conclusion, FleetTime at) {
  endSteps(j, "skipped", at);
  j.status = "completed";
  j.conclusion = conclusion;
  j.completedAt = at;
}

// Chooses among online runners that are not draining. With no such runner the job keeps its
// previous runner fields.
void assignRunner(Store& s, SimJob& j, size_t index) {
  std::vector<const Runner*> free;
  for (const Runner& r : s.fleet.runners) {
    if (r.status == "online" && !r.draining) free.push_back(&r);
  }
  if (free.empty()) return;
  // Spreads jobs by their position in the run. For example, job index 5 with 2 free runners gets
  // free[1].
  const Runner* r = free[index % free.size()];
  j.runnerId = r->id;
  j.runnerName = r->name;
}

// Matches the bare action or any pinned form "action@...". A name that only begins with the
// action, such as "actions/cache-x", does not match.
bool actionIs(const std::string& uses, std::string_view action) {
  return uses == action || uses.starts_with(std::string(action) + "@");
}

// What a successful step leaves in the fleet: artifacts and cache entries.
void stepEffects(Store& s, const SimRun& r, const SimStep& st, FleetTime at) {
  // A missing or empty input falls back to the default.
  auto with = [&](const char* k, const std::string& dflt) {
    auto it = st.with.find(k);
    return it == st.with.end() || it->second.empty() ? dflt : it->second;
  };
  if (actionIs(st.uses, "actions/upload-artifact")) {
    std::string name = with("name", "artifact");
    std::string bytes = "artifact " + name + " of run " + r.id + "\n" +
                        "path: " + with("path", ".") + "\n";
    // Rows of an earlier artifact with the same run and name are touched, because storing under
    // that name replaces them.
    for (const StoredArtifact& a : s.fleet.artifacts) {
      if (a.runId == r.id && a.name == name)
        s.touch(store::Table::Artifacts, a.id);  // replaced below
    }
    s.touch(store::Table::Artifacts,
            storeArtifact(s.fleet, {r.id, r.number, r.projectSlug}, name,
                          std::move(bytes), at));
  } else if (actionIs(st.uses, "actions/cache")) {
    // Without a key the key is built from the path. The size grows with the key's length: a
    // 10-byte key gives 4096 + 640 = 4736.
    std::string key = with("key", "cache-" + with("path", "default"));
    s.touch(store::Table::CacheEntries,
            storeCacheEntry(s.fleet, r.projectId, key, 4096 + 64 * key.size(),
                            at));
  }
}

// Starts a queued job when its needs and gate allow; true when it changed.
bool tryStart(Store& s, SimRun& r, SimJob& j, size_t index, FleetTime now) {
  double speed = s.opts.speed;
  // No job starts earlier than the queue delay after the run's clock start.
  FleetTime ready = after(r.clockStart, kQueueSeconds, speed);
  for (const std::string& need : j.needs) {
    const SimJob* k = jobByKey(r, need);
    // A need naming no job in the run is ignored.
    if (k == nullptr) continue;
    if (k->status != "completed") return false;
    // A need that ended without success skips this job, stamped with that need's end time rather
    // than now.
    if (k->conclusion != "success") {
      endJob(j, "skipped", *k->completedAt);
      return true;
    }
    // The job becomes ready a queue delay after the latest of its needs has ended.
    ready = std::max(ready, after(*k->completedAt, kQueueSeconds, speed));
  }
  if (now < ready) return false;
  if (!j.environment.empty()) {
    DeploymentJob d{j.id, j.name, r.number, r.projectSlug, r.ref,
                    j.environment};
    Gate g = deploymentGate(s.fleet, d, now);
    for (const Deployment& dep : s.fleet.deployments) {
      if (dep.jobId == j.id) s.touch(store::Table::Deployments, dep.id);
    }
    // Reports a change only on entering "waiting". Without that, advanceRun's loop would never see
    // a pass without changes.
    if (g == Gate::Waiting) {
      bool changed = j.status != "waiting";
      j.status = "waiting";
      return changed;
    }
    if (g == Gate::Rejected) {
      j.error = "deployment to " + j.environment + " was rejected";
      endJob(j, "failure", now);
      return true;
    }
    // A job released from waiting starts now, not at the earlier ready time it had before
    // approval.
    if (j.status == "waiting") ready = now;
  }
  j.status = "running";
  j.startedAt = ready;
  assignRunner(s, j, index);
  // A job without steps succeeds the moment it starts.
  if (j.steps.empty()) {
    endJob(j, "success", ready);
  } else {
    j.steps[0].status = "running";
    j.steps[0].startedAt = ready;
  }
  return true;
}

// Ends the running step of a job when its time is up; true when it changed.
bool tryFinishStep(Store& s, SimRun& r, SimJob& j, FleetTime now) {
  auto cur = std::find_if(j.steps.begin(), j.steps.end(),
                          [](const SimStep& st) { return st.status == "running"; });
  if (cur == j.steps.end()) return false;
  // The end is computed from the step's start, not from now. A late call therefore still chains
  // steps at their simulated times.
  FleetTime end = after(*cur->startedAt, kStepSeconds, s.opts.speed);
  if (now < end) return false;
  // An applied fix turns the planned exit code into success.
  int code = cur->fixApplied ? 0 : cur->plannedExit;
  cur->status = "completed";
  cur->completedAt = end;
  cur->exitCode = code;
  if (code != 0) {
    cur->conclusion = "failure";
    cur->diagnosis = diagnosisFor(*cur);
    endJob(j, "failure", end);
    return true;
  }
  cur->conclusion = "success";
  stepEffects(s, r, *cur, end);
  // Each next step starts exactly when the previous one ended.
  if (++cur == j.steps.end()) {
    endJob(j, "success", end);
  } else {
    cur->status = "running";
    cur->startedAt = end;
  }
  return true;
}

// Derives the run's state from its jobs. startedAt is the earliest job start and completedAt the
// latest job end. Only a job concluding "failure" makes the run fail.
void summarize(SimRun& r) {
  bool all = true;
  bool started = false;
  std::string conclusion = "success";
  for (const SimJob& j : r.jobs) {
    if (j.startedAt) {
      started = true;
      // This only ever moves startedAt earlier; restartRun is what clears it.
      if (!r.startedAt || *j.startedAt < *r.startedAt) r.startedAt = j.startedAt;
    }
    if (j.status != "completed") {
      all = false;
      continue;
    }
    if (j.conclusion == "failure") conclusion = "failure";
    if (!r.completedAt || *j.completedAt > *r.completedAt) {
      r.completedAt = j.completedAt;
    }
  }
  if (all) {
    r.status = "completed";
    r.conclusion = conclusion;
    // A run with no jobs completes at its clock start.
    if (!r.completedAt) r.completedAt = r.clockStart;
    return;
  }
  // An unfinished run shows no end time, even when some of its jobs have ended.
  r.completedAt.reset();
  r.status = started ? "running" : "queued";
}

}  // namespace

// Repeats passes over the jobs until one pass changes nothing. That way a job ending in this call
// lets its dependents start in the same call, at their simulated times. The run row is touched
// when any job changed or the run's status moved.
void advanceRun(Store& s, SimRun& r, FleetTime now) {
  if (r.awaitingApproval || r.status == "completed" || r.status == "cancelled")
    return;
  bool any = false;
  for (bool changed = true; changed; any |= changed) {
    changed = false;
    for (size_t i = 0; i < r.jobs.size(); i++) {
      SimJob& j = r.jobs[i];
      if (j.status == "queued" || j.status == "waiting") {
        changed |= tryStart(s, r, j, i, now);
      }
      if (j.status == "running") changed |= tryFinishStep(s, r, j, now);
    }
  }
  std::string before = r.status;
  summarize(r);
  if (any || r.status != before) s.touch(store::Table::Runs, r.id);
}

// Running steps are cut at the number of log lines visible at that moment and marked cancelled.
// endJob then skips the queued steps. Jobs that already completed keep their results.
void cancelRun(SimRun& r, FleetTime now, double speed) {
  for (SimJob& j : r.jobs) {
    if (j.status == "completed") continue;
    for (SimStep& st : j.steps) {
      if (st.status != "running") continue;
      std::string shown = visibleLog(st, now, speed);
      st.cutAtLine = std::count(shown.begin(), shown.end(), '\n');
      st.status = "completed";
      st.conclusion = "cancelled";
      st.completedAt = now;
    }
    endJob(j, "cancelled", now);
  }
  r.awaitingApproval = false;
  r.status = "cancelled";
  r.conclusion = "cancelled";
  r.completedAt = now;
}

// Only jobs chosen by requeue are reset, and their attempt count goes up. Other jobs keep their
// results, and the next advanceRun recomputes the run from all of them.
void restartRun(SimRun& r, FleetTime now,
                const std::function<bool(const SimJob&)>& requeue) {
  for (SimJob& j : r.jobs) {
    if (!requeue(j)) continue;
    j.attempt++;
    j.status = "queued";
    j.conclusion.clear();
    j.error.clear();
    j.startedAt.reset();
    j.completedAt.reset();
    for (SimStep& st : j.steps) {
      st.status = "queued";
      st.conclusion.clear();
      st.exitCode.reset();
      st.startedAt.reset();
      st.completedAt.reset();
      st.cutAtLine.reset();
      // A diagnosis survives the restart when its fix was applied.
      if (!st.fixApplied) st.diagnosis = nullptr;
    }
  }
  r.status = "queued";
  r.conclusion.clear();
  r.startedAt.reset();
  r.completedAt.reset();
  // Queue delays of the new attempt are measured from the restart.
  r.clockStart = now;
}

}  // namespace nimb::devserver
