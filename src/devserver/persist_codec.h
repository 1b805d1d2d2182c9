#pragma once
// Each record kind as the JSON document its table row holds.

#include <nlohmann/json.hpp>

#include "devserver/auth.h"
#include "devserver/fleet_state.h"
#include "devserver/projects.h"
#include "devserver/runs.h"

namespace nimb::devserver::codec {

using json = nlohmann::json;

json encode(const User& u, const store::PasswordHash& pw);
User decodeUser(const json& j, store::PasswordHash& pw);
json encode(const TokenRecord& t);
TokenRecord decodeToken(const json& j);
json encode(const Runner& r);
Runner decodeRunner(const json& j);
json encode(const EnrollToken& t);
EnrollToken decodeEnrollToken(const json& j);
json encode(const StoredArtifact& a);
StoredArtifact decodeArtifact(const json& j);
json encode(const CacheEntry& e);
CacheEntry decodeCache(const json& j);
json encode(const Secret& s);
Secret decodeSecret(const json& j);
json encode(const std::string& slug, const Environment& e);
Environment decodeEnvironment(const json& j, std::string& slug);
json encode(const Deployment& d);
Deployment decodeDeployment(const json& j);
// Workflows keep their source; loading compiles them again.
json encode(const Project& p);
Project decodeProject(const json& j);
json encode(const SimRun& r);
// The run's plan comes from plans: runs of one workflow version share it.
SimRun decodeRun(const json& j, PlanPool& plans);

}  // namespace nimb::devserver::codec
