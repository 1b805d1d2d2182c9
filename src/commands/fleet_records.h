#pragma once
// Records of the fleet commands (runners, settings, secrets, environments,
// deployments): decoding from answers, the --json form and table cells.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/artifacts.h"
#include "commands/fleet_fields.h"
#include "shell/out.h"
#include "support/error.h"

namespace nimb {


struct runnerRow {
  std::string id, name, hostname, os, arch;
  int64_t cpus = 0;
  int64_t memoryBytes = 0;
  int64_t diskBytes = 0;
  StringList labels;
  std::string version;
  std::string status;
  bool draining = false;
  std::optional<Timestamp> lastHeartbeatAt;
  std::optional<double> cpuPercent;
  std::optional<int64_t> memUsedBytes;
  std::optional<int64_t> diskFreeBytes;
  std::optional<Timestamp> metricsAt;
  int64_t activeJobs = 0;
};

struct enrollAnswer {
  std::string token;
  std::string recordId;
  std::string expiresAt;  // kept as the text the control plane sent
};

struct settingsRecord {
  std::string selfHeal, publicCI, autoUpdate, forkGate;
};

struct secretSummary {
  std::string id, name;
  std::optional<std::string> projectId;
  std::optional<Timestamp> updatedAt;
};

struct environmentRow {
  std::string name;
  bool isProtected = false;
  int64_t requiredApprovals = 0;
  StringList reviewerEmails;
  int64_t waitMinutes = 0;
  std::string branchPolicy;
  StringList branchPatterns;
  std::optional<Timestamp> createdAt;  // absent reads as the zero time
};

struct deployment {
  std::string environmentName, status, jobId, jobName;
  int64_t runNumber = 0;
  std::string projectSlug, ref;
  nlohmann::json approvals;  // only their number is used
  int64_t requiredApprovals = 0;
};

// Answers: {"runners": [...]}, the enrollment answer, the settings record,
// {"secrets": [...]}, {"environments": [...]}, {"environment": {...}},
// {"deployments": [...]}.
Result<std::vector<runnerRow>> decodeRunners(const nlohmann::json& answer);
Result<enrollAnswer> decodeEnrollAnswer(const nlohmann::json& answer);
Result<settingsRecord> decodeSettings(const nlohmann::json& answer);
Result<std::vector<secretSummary>> decodeSecrets(const nlohmann::json& answer);
Result<std::vector<environmentRow>> decodeEnvironments(
    const nlohmann::json& answer);
Result<environmentRow> decodeEnvironment(const nlohmann::json& v);
Result<std::vector<deployment>> decodeDeployments(const nlohmann::json& answer);

nlohmann::ordered_json toJSON(const runnerRow& r);
nlohmann::ordered_json toJSON(const enrollAnswer& a);
nlohmann::ordered_json toJSON(const settingsRecord& s);
nlohmann::ordered_json toJSON(const secretSummary& s);
nlohmann::ordered_json toJSON(const environmentRow& e);
nlohmann::ordered_json toJSON(const deployment& d);


// Table cells, now given for the relative ages.
std::vector<std::string> runnerCells(const runnerRow& r, SysTime now);
std::vector<std::string> secretCells(const secretSummary& s, SysTime now);
std::vector<std::string> environmentCells(const environmentRow& e,
                                          SysTime now);
std::vector<std::string> deploymentCells(const deployment& d);

// A list joined with "," (null joins to empty text).
std::string joinList(const StringList& l);

}  // namespace nimb
