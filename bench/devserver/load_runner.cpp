/*
 * Drives the runner side of the devserver load over HTTP. join enrols a runner with a fresh
 * enrollment token and keeps the credential that auth() sends. claimJobs triggers one log run at a
 * time, then claims and starts its job. A background thread posts heartbeats for all those jobs
 * until stopHeartbeats, and finish ends every step and job. Each call relies on what the one
 * before stored, so they run in that order. lostLogBytes reads each step log back through the user
 * API and counts acknowledged bytes that are missing or changed.
 */
#include "load_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace load {

namespace {

using json = nlohmann::json;

constexpr auto kBeatEvery = std::chrono::milliseconds(1000);

// True only for exactly the wanted status. Otherwise it prints the status and body, or the
// transport error, and returns false.
bool answered(const httplib::Result& r, int want, const char* what) {
  if (r && r->status == want) return true;
  std::fprintf(stderr, "devserver_load: %s: %s\n", what,
               r ? (std::to_string(r->status) + " " + r->body).c_str()
                 : httplib::to_string(r.error()).c_str());
  return false;
}

httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace

bool Runner::join(const std::string& userToken) {
  httplib::Client c(host_, port_);
  auto t = c.Post("/api/v1/enroll-tokens", bearer(userToken),
                  json{{"name", "load"}}.dump(), "application/json");
  if (!answered(t, 201, "enrollment token")) return false;
  // The join request has no bearer header: the enrollment token goes in the body, and the only
  // label is kLabel.
  json body = {{"token", json::parse(t->body)["token"]},
               {"name", "load"},
               {"labels", {kLabel}}};
  auto j = c.Post("/api/v1/runner/join", body.dump(), "application/json");
  if (!answered(j, 201, "runner join")) return false;
  credential_ = json::parse(j->body)["credential"];
  return true;
}

bool Runner::claimJobs(const std::string& userToken, const std::string& project,
                       const std::string& workflowId, int count,
                       std::vector<LogJob>& out) {
  httplib::Client c(host_, port_);
  // The 30 s read timeout leaves room for the claim's 5000 ms wait.
  c.set_read_timeout(30, 0);
  std::string trigger = "/api/v1/projects/" + project + "/workflows/" + workflowId + "/runs";
  // Each run is triggered and claimed before the next, and the id check below rejects a job that
  // belongs to another run.
  for (int i = 0; i < count; i++) {
    auto run = c.Post(trigger.c_str(), bearer(userToken), "{}", "application/json");
    if (!answered(run, 201, "trigger of a log run")) return false;
    auto claim = c.Post("/api/v1/runner/claim", auth(), json{{"wait_ms", 5000}}.dump(),
                        "application/json");
    if (!answered(claim, 200, "claim")) return false;
    LogJob job;
    job.jobId = json::parse(claim->body)["job_id"];
    // The step's id and number, from the run's detail.
    std::string runId = json::parse(run->body)["run"]["id"];
    auto detail = c.Get(("/api/v1/runs/" + runId).c_str(), bearer(userToken));
    if (!answered(detail, 200, "run detail")) return false;
    json jobJSON = json::parse(detail->body)["jobs"][0];
    if (jobJSON["id"] != job.jobId) {
      std::fprintf(stderr, "devserver_load: claimed a job of another run\n");
      return false;
    }
    // Takes the first step of the first job, the only ones in the log workflow that load.cpp
    // writes.
    job.stepId = jobJSON["steps"][0]["id"];
    job.step = jobJSON["steps"][0]["number"];
    std::string start = "/api/v1/runner/jobs/" + job.jobId + "/steps/" +
                        std::to_string(job.step) + "/start";
    // Each step is started here, before any client appends to its log.
    if (!answered(c.Post(start.c_str(), auth(), "{}", "application/json"), 200, "step start"))
      return false;
    out.push_back(std::move(job));
  }
  return true;
}

void Runner::startHeartbeats(const std::vector<LogJob>& jobs) {
  json ids = json::array();
  for (const LogJob& j : jobs) ids.push_back(j.jobId);
  std::string body = json{{"jobs", ids}, {"hostname", "load"}}.dump();
  stop_ = false;
  // The thread uses this, and the destructor's stopHeartbeats joins it before the members go away.
  beats_ = std::thread([this, body] {
    httplib::Client c(host_, port_);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      // Polls every 50 ms and posts when a beat is due. next moves on from the previous due time,
      // not from now, so a slow post is followed by back-to-back beats until the schedule catches
      // up.
      if (std::chrono::steady_clock::now() >= next) {
        if (!answered(c.Post("/api/v1/runner/heartbeat", auth(), body, "application/json"),
                      200, "heartbeat"))
          beatErrors_++;
        next += kBeatEvery;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

// Can be called again, as the destructor does: a joined thread is no longer joinable.
int Runner::stopHeartbeats() {
  stop_ = true;
  if (beats_.joinable()) beats_.join();
  return beatErrors_;
}

bool Runner::finish(const std::vector<LogJob>& jobs) {
  httplib::Client c(host_, port_);
  bool ok = true;
  for (const LogJob& j : jobs) {
    std::string base = "/api/v1/runner/jobs/" + j.jobId;
    json step = {{"outcome", "success"}, {"conclusion", "success"}, {"exit_code", 0}};
    // ok &= keeps going after a failure, so every job still gets both finish requests.
    ok &= answered(c.Post((base + "/steps/" + std::to_string(j.step) + "/finish").c_str(),
                          auth(), step.dump(), "application/json"),
                   200, "step finish");
    ok &= answered(c.Post((base + "/finish").c_str(), auth(),
                          json{{"conclusion", "success"}}.dump(), "application/json"),
                   200, "job finish");
  }
  return ok;
}

size_t lostLogBytes(const std::string& host, int port, const std::string& userToken,
                    const std::vector<LogJob>& jobs) {
  httplib::Client c(host, port);
  size_t lost = 0;
  for (const LogJob& j : jobs) {
    std::string text;
    // Reads chunks from offset 0 on, until a read fails, next_offset stops moving, or it reaches
    // the reported size.
    for (size_t offset = 0;;) {
      auto r = c.Get(("/api/v1/steps/" + j.stepId + "/logs?offset=" + std::to_string(offset))
                         .c_str(),
                     bearer(userToken));
      if (!answered(r, 200, "log read")) break;
      json chunk = json::parse(r->body);
      text += chunk["text"].get<std::string>();
      size_t next = chunk["next_offset"];
      if (next == offset || next >= chunk["size"].get<size_t>()) break;
      offset = next;
    }
    // What the server adds of its own after the acknowledged bytes is not
    // a loss; an acknowledged byte missing or changed is.
    auto mine = std::mismatch(j.written.begin(), j.written.end(), text.begin(),
                                        text.end()).first;
    lost += static_cast<size_t>(j.written.end() - mine);
  }
  return lost;
}

}  // namespace load
