#pragma once
// What runs leave in the fleet: artifacts and cache entries that steps
// upload, and the deployment gate of jobs that name an environment.
// The caller holds the Store's lock for every call.

#include <cstdint>
#include <string>
#include <string_view>

#include "devserver/fleet_state.h"

namespace nimb::devserver {

// Where an artifact comes from.
struct ArtifactOrigin {
  std::string runId;
  int runNumber = 0;
  std::string projectSlug;
};

// Stores the bytes an `actions/upload-artifact` step uploaded under the
// step's `name` input; a second upload of that name by the same run
// replaces the first. Returns the artifact id.
std::string storeArtifact(FleetState& f, const ArtifactOrigin& from,
                          std::string_view name, std::string bytes,
                          FleetTime now);

// Stores a cache archive under a key the project has not cached yet and
// returns the new entry; nullptr when the key is taken (entries never change).
const CacheEntry* storeCacheEntry(FleetState& f, std::string_view projectId,
                                  std::string_view key, std::string bytes,
                                  FleetTime now);

// A job that names an environment.
struct DeploymentJob {
  std::string jobId;
  std::string jobName;
  int runNumber = 0;
  std::string projectSlug;
  std::string ref;  // "refs/heads/main" or "main"
  std::string environment;
};

enum class Gate {
  Open,      // deploy now
  Waiting,   // approvals or the waiting time still missing
  Rejected,  // a reviewer rejected it, or the branch may not deploy there
};

// True when the project's environment of that name exists and is protected.
bool gateRequired(const FleetState& f, std::string_view projectSlug,
                  std::string_view environment);

// Registers the job as a deployment waiting at the gate; a job registered
// before keeps its record. The gate's conditions are copied at this moment.
void registerDeployment(FleetState& f, const DeploymentJob& job,
                        FleetTime now);

// The gate of a registered job: Open once enough approvals arrived or the
// waiting time passed (and the branch may deploy), Rejected after a
// rejection. An unregistered job is Open.
Gate gateState(FleetState& f, std::string_view jobId, FleetTime now);

// All three at once, for a scheduler that asks on every pass: Open for a
// job without a protected environment, else registers it and answers its
// gate.
Gate deploymentGate(FleetState& f, const DeploymentJob& job, FleetTime now);

}  // namespace nimb::devserver
