#pragma once
// The fleet's state in the local control plane: runners, enrollment tokens,
// artifacts, cache entries, settings, secrets, environments and deployments.
// It lives in the Store, behind the Store's lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimb::devserver {

using FleetTime = std::chrono::system_clock::time_point;

struct Runner {
  std::string id, name, hostname, os, arch;
  int cpus = 0;
  int64_t memoryBytes = 0;
  int64_t diskBytes = 0;
  std::vector<std::string> labels;
  std::string version;
  std::string status;  // "online", "offline", ...
  bool draining = false;
  bool autoUpdate = true;
  std::optional<FleetTime> lastHeartbeatAt;
  // Load figures: absent until the runner reports a sample.
  std::optional<double> cpuPercent;
  std::optional<int64_t> memUsedBytes;
  std::optional<int64_t> diskFreeBytes;
  std::optional<FleetTime> metricsAt;
  int activeJobs = 0;
  // SHA-256 of the runner's credential; the credential itself is shown once.
  std::string credentialHash;
};

struct EnrollToken {
  std::string id;
  std::string name;
  std::string tokenHash;  // SHA-256 of the token; the token itself is shown once
  FleetTime expiresAt;
};

struct StoredArtifact {
  std::string id, runId, name;
  std::string bytes;  // until written to its file
  std::string blob;   // its file in the data folder once written
  int64_t sizeBytes = 0;
  std::string sha256;
  FleetTime createdAt;
  std::optional<FleetTime> expiresAt;
  int runNumber = 0;
  std::string projectSlug;
};

struct CacheEntry {
  std::string id, projectId, key, scope;
  int64_t sizeBytes = 0;
  std::string bytes;  // the archive, until written to its file
  std::string blob;   // its file in the data folder once written
  FleetTime createdAt;
  FleetTime lastUsedAt;
  std::optional<FleetTime> expiresAt;
};

struct Secret {
  std::string id, name;
  std::string projectSlug;  // empty: organisation secret
  std::string sealed;       // nonce, ciphertext and tag under sealKey
  FleetTime updatedAt;
};

struct Environment {
  std::string name;
  bool isProtected = false;
  int requiredApprovals = 0;
  std::vector<std::string> reviewerEmails;
  int waitMinutes = 0;
  std::string branchPolicy = "all";
  std::vector<std::string> branchPatterns;
  FleetTime createdAt;
};

struct Approval {
  std::string by;
  FleetTime at;
};

struct Deployment {
  std::string id;
  std::string environmentName;
  std::string status;  // "waiting", "approved", "rejected"
  std::string jobId, jobName;
  int runNumber = 0;
  std::string projectSlug, ref;
  std::vector<Approval> approvals;
  int requiredApprovals = 0;
  int waitMinutes = 0;
  FleetTime createdAt;
};

struct FleetState {
  std::vector<Runner> runners;
  std::vector<EnrollToken> enrollTokens;
  std::vector<StoredArtifact> artifacts;
  std::vector<CacheEntry> cache;
  std::map<std::string, std::string> orgSettings;
  std::map<std::string, std::map<std::string, std::string>> projectSettings;
  std::vector<Secret> secrets;
  std::map<std::string, std::vector<Environment>> environments;  // by slug
  std::vector<Deployment> deployments;
  // Seconds that stand for one minute of an environment's wait: 60 in real
  // time, less when the server runs with --speed.
  double secondsPerWaitMinute = 60;
  // The AES-256 key for secret values, from the data folder's key file.
  std::string sealKey;
};

// A fleet without runners, artifacts or cache, with the default settings.
FleetState initialFleet();

}  // namespace nimb::devserver
