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

#include "api/artifacts.h"
#include "api/fleet.h"

namespace nimb::devserver {

using FleetTime = std::chrono::system_clock::time_point;

// A time the server keeps: the API's timestamp at the clock's full
// precision, in UTC (answers show whole seconds).
inline api::Timestamp stamp(FleetTime t) { return api::Timestamp{t, 0}; }
// The instant of a time the server always sets.
inline FleetTime instant(const std::optional<api::Timestamp>& t) {
  return t ? t->at : FleetTime();
}

// The items of a list the server always sets (none when it is null).
inline const std::vector<std::string>& items(const api::NullableStrings& l) {
  static const std::vector<std::string> kNone;
  return l ? *l : kNone;
}

// Each record below is the API's record plus what never leaves the server.

struct Runner : api::Runner {
  Runner() { labels.emplace(); }
  bool autoUpdate = true;
  // SHA-256 of the runner's credential; the credential itself is shown once.
  std::string credentialHash;
};

struct EnrollToken {
  std::string id;
  std::string name;
  std::string tokenHash;  // SHA-256 of the token; the token itself is shown once
  FleetTime expiresAt;
};

struct StoredArtifact : api::Artifact {
  std::string bytes;  // until written to its file
  std::string blob;   // its file in the data folder once written
};

struct CacheEntry : api::CacheEntry {
  std::string bytes;  // the archive, until written to its file
  std::string blob;   // its file in the data folder once written
};

// Its project is named by slug; none for an organisation secret.
struct Secret : api::Secret {
  std::string sealed;  // nonce, ciphertext and tag under sealKey
  // The project's slug, empty for an organisation secret.
  std::string projectSlug() const { return projectId.value_or(""); }
};

struct Environment : api::Environment {
  Environment() {
    reviewerEmails.emplace();
    branchPolicy = "all";
    branchPatterns.emplace();
  }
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
