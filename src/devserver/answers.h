#pragma once
// The records the local control plane answers with, made from its own state.
// The state keeps what never leaves the server (hashes, sealed values, plans,
// blobs); the answers carry the shared records and, where the server tells
// more than the client reads, a few keys of its own.

#include <optional>

#include <nlohmann/json.hpp>

#include "api/accounts.h"
#include "api/artifacts.h"
#include "api/fleet.h"
#include "api/runs.h"
#include "devserver/auth.h"
#include "devserver/fleet_state.h"
#include "devserver/projects.h"
#include "devserver/runs.h"

namespace nimb::devserver {

// Answers show the server's times in whole seconds; the data folder keeps
// them exact.
enum class Precision { Seconds, Exact };

api::Step toApi(const SimStep& st, Precision p = Precision::Seconds);
api::Job toApi(const SimJob& j, Precision p = Precision::Seconds);
api::Run toApi(const SimRun& r, Precision p = Precision::Seconds);
api::Workflow toApi(const ProjectWorkflow& w);
api::Project toApi(const Project& project, Precision p = Precision::Seconds);
api::ApiToken toApi(const TokenRecord& t);
api::Runner toApi(const Runner& r, Precision p = Precision::Seconds);
api::Artifact toApi(const StoredArtifact& a, Precision p = Precision::Seconds);
api::CacheEntry toApi(const CacheEntry& e, Precision p = Precision::Seconds);
api::Secret toApi(const Secret& s, Precision p = Precision::Seconds);
api::Environment toApi(const Environment& e, Precision p = Precision::Seconds);
api::Deployment toApi(const Deployment& d, Precision p = Precision::Seconds);

// The answers whose keys go beyond the shared record's (runJSON and
// runDetailJSON in runs.h too).
nlohmann::ordered_json jobJSON(const SimJob& j);
nlohmann::ordered_json runnerJSON(const Runner& r);

// obj with key and value placed right after the key named after, or at the
// end when there is no such key: the answers keep their key order.
nlohmann::ordered_json withKeyAfter(const nlohmann::ordered_json& obj,
                                    const char* after, const char* key,
                                    nlohmann::ordered_json value);

}  // namespace nimb::devserver
