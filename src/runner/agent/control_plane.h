#pragma once
// The runner routes of the control plane, one call each, with retries of
// transient failures. Every route but join carries the runner credential.
// Safe to use from several threads at once.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runner/agent/retry.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb::runner::agent {

// What the control plane did with a log chunk.
struct LogAck {
  uint64_t size = 0;    // bytes of the step's log it holds now
  bool capped = false;  // it takes no more for this step
};

class ControlPlane {
 public:
  ControlPlane(std::string controlUrl, std::string credential,
               RetryPolicy retry = {});


  Expected<nlohmann::json> join(const Context& ctx, const nlohmann::json& body) const;
  Expected<nlohmann::json> heartbeat(const Context& ctx,
                                   const nlohmann::json& body) const;
  // nullopt: no job within waitMs.
  Expected<std::optional<nlohmann::json>> claim(const Context& ctx, int waitMs) const;

  Status stepStart(const Context& ctx, const std::string& job, int step) const;
  // A 409 "log_offset" answer is no error: its size tells where to go on.
  Expected<LogAck> appendLog(const Context& ctx, const std::string& job, int step,
                           uint64_t offset, const std::string& bytes) const;
  Status stepFinish(const Context& ctx, const std::string& job, int step,
                    const nlohmann::json& result) const;
  Status jobFinish(const Context& ctx, const std::string& job,
                   const nlohmann::json& result) const;

  // A JSON request to a path under the job; nullopt for 204.
  Expected<std::optional<nlohmann::json>> jobJSON(const Context& ctx,
                                                const std::string& method,
                                                const std::string& job,
                                                const std::string& rest,
                                                const nlohmann::json* body) const;
  // GET of a file under the job into destFile, which appears only complete.
  Status download(const Context& ctx, const std::string& job,
                  const std::string& rest, const std::string& destFile) const;
  // PUT of a file's bytes under the job.
  Expected<nlohmann::json> upload(const Context& ctx, const std::string& job,
                                const std::string& rest,
                                const std::string& srcFile) const;

 private:
  std::string url(std::string_view rest) const;
  std::string jobUrl(const std::string& job, std::string_view rest) const;

  std::string base_;  // ".../api/v1/runner"
  std::string credential_;
  RetryPolicy retry_;
};

}  // namespace nimb::runner::agent
