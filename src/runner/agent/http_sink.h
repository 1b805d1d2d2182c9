#pragma once
// The executor's JobSink over the runner routes: steps, logs, source,
// artifacts and cache of one claimed job.

#include <string>

#include <nlohmann/json.hpp>

#include "runner/agent/control_plane.h"
#include "runner/agent/log_pump.h"
#include "runner/executor.h"

namespace nimb::runner::agent {

class HttpJobSink : public JobSink {
 public:
  // job: the control plane's job record id; io bounds every request.
  HttpJobSink(const ControlPlane& cp, std::string job, const Context& io);

  Status stepStarted(int number) override;
  Status appendLog(int number, std::string_view masked) override;
  Status stepFinished(const StepResult& result) override;
  Status fetchSource(const JobSource& source, const std::string& destFile) override;
  Status uploadArtifact(const std::string& name, const std::string& tarGz,
                        bool overwrite) override;
  Expected<std::vector<std::string>> listArtifacts() override;
  Status downloadArtifact(const std::string& name, const std::string& destFile) override;
  Expected<std::optional<std::string>> restoreCache(const std::vector<std::string>& keys,
                                                  const std::string& destFile) override;
  Status saveCache(const std::string& key, const std::string& tarGz) override;

  // Sends what is left of the job's own log (step 0).
  Status flushJobLog() { return pump_.flush(0); }

 private:
  const ControlPlane& cp_;
  std::string job_;
  const Context& io_;
  JobLogSender sender_;
  LogPump pump_;
};

nlohmann::json stepResultJSON(const StepResult& r);
nlohmann::json jobResultJSON(const JobResult& r);

}  // namespace nimb::runner::agent
