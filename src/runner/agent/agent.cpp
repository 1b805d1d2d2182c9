/*
 * Runs a runner agent against a control plane with three threads of control: a heartbeat thread, a
 * stop watcher and the claim loop on the caller's thread. Each claimed job also gets its own
 * thread. All of them share mu_ and cv_, and every change to the stop, revoke or drain flags,
 * jobs_ or a job's done flag is followed by cv_.notify_all so waiters recheck. A 401 from either a
 * heartbeat or a claim revokes the agent, cancelling every job, the claim in flight and io_. run()
 * ends with shutdown(), which cancels and waits for the jobs, reaps them and only then stops the
 * heartbeat.
 */
#include "runner/agent/agent.h"

#include <algorithm>

#include "runner/agent/http_sink.h"

namespace nimb::runner::agent {

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

// kTick is both the stop watcher's polling interval and the smallest pause after an early empty
// claim.
constexpr milliseconds kTick{50};
// A heartbeat_ms from the control plane is clamped between kMinBeat and kMaxBeat.
constexpr milliseconds kMinBeat{100};
constexpr milliseconds kMaxBeat{60000};
constexpr milliseconds kMaxIdlePause{1000};
constexpr milliseconds kMaxErrorPause{5000};

// An empty code matches any code with that status.
bool isAnswer(const Error& e, int status, std::string_view code = {}) {
  return e.kind == ErrorKind::Api && e.status == status &&
         (code.empty() || e.code == code);
}

// A missing key or a non-array gives an empty list, and non-string entries are skipped.
std::vector<std::string> idList(const json& answer, const char* key) {
  std::vector<std::string> out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

Agent::Agent(const ControlPlane& cp, AgentConfig cfg, ExecuteFn execute,
             HostProbe& probe, std::ostream& out)
    : cp_(cp),
      cfg_(std::move(cfg)),
      execute_(std::move(execute)),
      probe_(probe),
      out_(out),
      heartbeatEvery_(cfg_.heartbeat) {}

Agent::~Agent() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    heartbeatDone_ = true;
    finished_ = true;
  }
  cv_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
}

void Agent::say(const std::string& line) {
  std::lock_guard<std::mutex> lock(outMu_);
  // Only outMu_ is taken, so lines from many threads never interleave. Callers holding mu_ collect
  // their lines and say them after releasing it.
  out_ << "nimb-runner: " << line << std::endl;
}

AgentEnd Agent::run(const Context& stop) {
  heartbeat_ = std::thread([this] { heartbeatLoop(); });
  // stop is captured by reference, which holds because the watcher is joined before run() returns.
  std::thread watcher([this, &stop] { watchStop(stop); });
  claimLoop();
  shutdown();
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  watcher.join();
  std::lock_guard<std::mutex> lock(mu_);
  return revoked_ ? AgentEnd::Revoked : AgentEnd::Stopped;
}

void Agent::watchStop(const Context& stop) {
  std::unique_lock<std::mutex> lock(mu_);
  // stop.done() is polled every kTick. stopping_ is set once, and the claim in flight is cancelled
  // so a long poll ends at once.
  while (!finished_) {
    if (stop.done() && !stopping_) {
      stopping_ = true;
      if (claimCtx_) claimCtx_->cancel();
      cv_.notify_all();
    }
    cv_.wait_for(lock, kTick);
  }
}

bool Agent::mayClaim() const {
  // Must be called with mu_ held. With a concurrency of 2 and one job not done it returns true,
  // and with two jobs not done it returns false.
  if (draining_ || stopping_ || revoked_) return false;
  long running = std::count_if(jobs_.begin(), jobs_.end(),
                               [](const auto& j) { return !j.second->done; });
  return running < cfg_.concurrency;
}

// ---- heartbeats ----

void Agent::heartbeatLoop() {
  for (;;) {
    // A beat is sent before the first wait, so the control plane hears from the agent as soon as
    // it starts.
    beat();
    std::unique_lock<std::mutex> lock(mu_);
    // The wait ends early on stop, revoke or beatNow_, which shutdown() sets to announce the drain
    // at once.
    cv_.wait_for(lock, heartbeatEvery_,
                 [this] { return heartbeatDone_ || revoked_ || beatNow_; });
    beatNow_ = false;
    if (heartbeatDone_ || revoked_) return;
  }
}

void Agent::beat() {
  json body = json::object();
  putFigures(probe_.sample(), body);
  body["labels"] = cfg_.labels;
  {
    std::lock_guard<std::mutex> lock(mu_);
    json ids = json::array();
    for (const auto& [id, job] : jobs_) {
      // Lost and finished jobs are left out, so the control plane sees only jobs still held.
      if (!job->lost && !job->done) ids.push_back(id);
    }
    body["jobs"] = ids;
    // The agent reports its own stopping_, not the draining_ the control plane set.
    body["draining"] = stopping_;
  }
  Expected<json> a = cp_.heartbeat(io_, body);
  if (a.ok()) {
    if (beatFailing_) say("heartbeats answered again");
    beatFailing_ = false;
    applyBeat(*a);
    return;
  }
  if (isAnswer(a.error(), 401)) {
    revoke();
    return;
  }
  // One line per outage, not one per beat.
  if (!beatFailing_ && !io_.done()) say("heartbeat failed: " + a.error().text);
  beatFailing_ = true;
}

void Agent::applyBeat(const json& answer) {
  if (!answer.is_object()) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Fields of the wrong type are ignored and leave the current value as it is.
    if (auto d = answer.find("draining"); d != answer.end() && d->is_boolean()) {
      bool now = d->get<bool>();
      if (now != draining_) {
        lines.push_back(now ? "draining: no new jobs; running ones finish"
                            : "drain lifted: taking jobs again");
      }
      draining_ = now;
    }
    if (auto u = answer.find("auto_update"); u != answer.end() && u->is_boolean()) {
      bool now = u->get<bool>();
      if (autoUpdate_ != now) {
        lines.push_back(std::string("self-update ") + (now ? "on" : "off") +
                        " (recorded only: this runner downloads nothing)");
      }
      autoUpdate_ = now;
    }
    for (const std::string& id : idList(answer, "cancel")) {
      // Unknown and finished ids are ignored. A cancelled job still reports its result, while a
      // lost one does not.
      if (auto j = jobs_.find(id); j != jobs_.end() && !j->second->done) {
        j->second->cancel.cancel();
      }
    }
    for (const std::string& id : idList(answer, "lost")) {
      if (auto j = jobs_.find(id); j != jobs_.end() && !j->second->done) {
        j->second->lost = true;
        j->second->cancel.cancel();
        lines.push_back("job " + id + " is no longer ours; stopped");
      }
    }
    if (auto h = answer.find("heartbeat_ms"); h != answer.end() && h->is_number_integer()) {
      // Example: heartbeat_ms 30 becomes 100 ms, and 120000 becomes 60000 ms.
      heartbeatEvery_ = std::clamp(milliseconds(h->get<int64_t>()), kMinBeat, kMaxBeat);
    }
  }
  // A changed draining_ changes mayClaim(), so the waiting claim loop must recheck.
  cv_.notify_all();
  for (const std::string& l : lines) say(l);
}

void Agent::revoke() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Revoking twice does nothing more. Every job is marked lost, so none of them reports a
    // result.
    if (revoked_) return;
    revoked_ = true;
    for (auto& [id, job] : jobs_) {
      job->lost = true;
      job->cancel.cancel();
    }
    if (claimCtx_) claimCtx_->cancel();
  }
  // io_ is cancelled after the lock is released, so pending control-plane calls return.
  io_.cancel();
  cv_.notify_all();
}

// ---- claims ----

void Agent::claimLoop() {
  // After failed claims the pause goes 500, 1000, 2000 and 4000 ms, and then stays at 5000 ms.
  milliseconds pause{0};
  bool failing = false;
  for (;;) {
    reapFinished();
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (pause.count() > 0) {
        // This pause ends early only on stop or revoke, not when a slot frees.
        cv_.wait_for(lock, pause, [this] { return stopping_ || revoked_; });
      }
      // A slot that frees, a drain lifted, a stop: each one notifies.
      cv_.wait_for(lock, kMaxIdlePause,
                   [this] { return stopping_ || revoked_ || mayClaim(); });
      if (stopping_ || revoked_) return;
      // Looping again reaps finished jobs before the next check.
      if (!mayClaim()) continue;
      // Created under the lock, so watchStop and revoke can cancel the claim while it waits
      // outside the lock.
      claimCtx_ = std::make_unique<Context>();
    }
    auto started = Context::Clock::now();
    Expected<std::optional<json>> r = cp_.claim(*claimCtx_, cfg_.claimWaitMs);
    auto took = Context::Clock::now() - started;
    {
      std::lock_guard<std::mutex> lock(mu_);
      claimCtx_.reset();
    }
    if (!r.ok()) {
      if (isAnswer(r.error(), 401)) {
        revoke();
        return;
      }
      if (!failing) say("claim failed: " + r.error().text);
      failing = true;
      pause = std::clamp(pause * 2, milliseconds(500), kMaxErrorPause);
      continue;
    }
    failing = false;
    if (!*r) {
      // A control plane that answers at once instead of holding the claim
      // is asked again with growing pauses.
      bool early = took < milliseconds(cfg_.claimWaitMs / 2);
      pause = early ? std::clamp(pause * 2, kTick, kMaxIdlePause) : milliseconds(0);
      continue;
    }
    pause = milliseconds(0);
    startJob(**r);
  }
}

void Agent::startJob(const json& claim) {
  std::string id;
  if (auto i = claim.find("job_id"); i != claim.end() && i->is_string()) {
    id = i->get<std::string>();
  }
  if (id.empty()) {
    say("the control plane handed out a job without job_id; ignored");
    return;
  }
  // A missing or unparsable job still gets a thread, which reports the error as a failure result.
  Expected<JobOrder> order = errorf("the claim answer holds no job");
  if (auto j = claim.find("job"); j != claim.end()) order = jobOrderFromJSON(*j);
  std::lock_guard<std::mutex> lock(mu_);
  // A claim handed out again for a job already held is ignored.
  if (jobs_.count(id) != 0) return;  // ours already
  auto job = std::make_unique<Job>();
  job->id = id;
  // Claimed while stopping or deleted: it still reports, as cancelled.
  if (stopping_ || revoked_) job->cancel.cancel();
  job->lost = revoked_;
  // Job lives behind a unique_ptr, so ref stays valid after the move into jobs_ until reapFinished
  // joins the thread and frees it.
  Job& ref = *job;
  jobs_.emplace(id, std::move(job));
  ref.thread = std::thread([this, &ref, order = std::move(order)]() mutable {
    runJobThread(ref, std::move(order));
  });
}

void Agent::runJobThread(Job& job, Expected<JobOrder> order) {
  std::string label = order.ok() ? order->jobKey + " of run " + std::to_string(order->runNumber)
                                : job.id;
  say("job " + label + " started");
  json body;
  {
    HttpJobSink sink(cp_, job.id, io_);
    // An order that failed to parse skips execute_ and becomes the error result.
    Expected<JobResult> r = order.ok() ? execute_(*order, sink, job.cancel) : Expected<JobResult>(order.error());
    if (r.ok()) {
      body = jobResultJSON(*r);
    } else {
      (void)sink.appendLog(0, "nimb-runner: " + r.error().text + "\n");
      body = {{"conclusion", "failure"}, {"outputs", json::object()}, {"error", r.error().text}};
    }
    (void)sink.flushJobLog();
  }
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lost = job.lost;
  }
  if (!lost) {
    Status st = cp_.jobFinish(io_, job.id, body);
    // A lost lease and failures after io_ is cancelled are expected, so they are not printed.
    if (!st.ok() && !isAnswer(st.error(), 409, "lease_lost") && !io_.done()) {
      say("job " + label + ": reporting the result failed: " + st.error().text);
    }
  }
  say("job " + label + " finished: " + body.value("conclusion", std::string("failure")));
  {
    std::lock_guard<std::mutex> lock(mu_);
    // done is set last, after reporting, so the claim loop frees the slot only when the job is
    // fully over.
    job.done = true;
  }
  cv_.notify_all();
}

void Agent::reapFinished() {
  std::vector<std::unique_ptr<Job>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->second->done) {
        done.push_back(std::move(it->second));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, because the thread may still be returning after it set done.
  for (auto& j : done) j->thread.join();
}

// ---- the way out ----

void Agent::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Jobs are cancelled here, but the heartbeat keeps running so that their results can still be
    // reported.
    beatNow_ = true;  // tell the control plane at once that we take nothing
    for (auto& [id, job] : jobs_) job->cancel.cancel();
  }
  cv_.notify_all();
  auto allDone = [this] {
    return std::all_of(jobs_.begin(), jobs_.end(),
                       [](const auto& j) { return j.second->done; });
  };
  {
    std::unique_lock<std::mutex> lock(mu_);
    // If jobs outlast shutdownGrace, io_ is cancelled so that their calls to the control plane
    // return.
    if (!cv_.wait_for(lock, cfg_.shutdownGrace, allDone)) {
      lock.unlock();
      io_.cancel();  // the control plane is not answering: stop waiting for it
    }
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    // After that, the wait has no limit: every job thread sets done on each path.
    cv_.wait(lock, allDone);
  }
  reapFinished();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The heartbeat is stopped only after every job has finished and been joined.
    heartbeatDone_ = true;
  }
  cv_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
}

}  // namespace nimb::runner::agent
