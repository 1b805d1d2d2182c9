#pragma once
// The fleet's records: runners, the enrollment answer, settings, secrets,
// environments and deployments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fields.h"
#include "api/timestamp.h"
#include "api/words.h"
#include "support/error.h"

namespace nimb::api {

struct Runner {
  std::string id, name, hostname, os, arch;
  int64_t cpus = 0;
  int64_t memoryBytes = 0;
  int64_t diskBytes = 0;
  NullableStrings labels;
  std::string version;
  Word<RunnerStatus> status;
  bool draining = false;
  std::optional<Timestamp> lastHeartbeatAt;
  // Load figures: absent until the runner reports a sample.
  std::optional<double> cpuPercent;
  std::optional<int64_t> memUsedBytes;
  std::optional<int64_t> diskFreeBytes;
  std::optional<Timestamp> metricsAt;
  int64_t activeJobs = 0;
};

// The answer to a new enrollment token: the token itself, shown once, and
// its record.
struct EnrollAnswer {
  std::string token;
  std::string recordId;
  std::string expiresAt;  // kept as the text the control plane sent
};

// The settings of the organisation or of one project.
struct Settings {
  std::string selfHeal, publicCI, autoUpdate, forkGate;
};

// A secret's record: never its value.
struct Secret {
  std::string id, name;
  std::optional<std::string> projectId;  // nullopt: an organisation secret
  std::optional<Timestamp> updatedAt;
};

struct Environment {
  std::string name;
  bool isProtected = false;
  int64_t requiredApprovals = 0;
  NullableStrings reviewerEmails;
  int64_t waitMinutes = 0;
  std::string branchPolicy;
  NullableStrings branchPatterns;
  std::optional<Timestamp> createdAt;  // absent reads as the zero time
};

struct Deployment {
  std::string environmentName;
  Word<DeploymentStatus> status;
  std::string jobId, jobName;
  int64_t runNumber = 0;
  std::string projectSlug, ref;
  ojson approvals;  // a list held unparsed: only its length is used
  int64_t requiredApprovals = 0;
};

Status decode(const nlohmann::json& j, Runner& out);
Status decode(const nlohmann::json& j, EnrollAnswer& out);
Status decode(const nlohmann::json& j, Settings& out);
Status decode(const nlohmann::json& j, Secret& out);
Status decode(const nlohmann::json& j, Environment& out);
Status decode(const nlohmann::json& j, Deployment& out);
ojson encode(const Runner& r);
ojson encode(const EnrollAnswer& a);
ojson encode(const Settings& s);
ojson encode(const Secret& s);
ojson encode(const Environment& e);
ojson encode(const Deployment& d);

}  // namespace nimb::api
