#pragma once
// Each record kind as the JSON document its table row holds. A record with
// a shared form is stored as that form, times at full precision, plus the
// keys the server keeps to itself.

#include <nlohmann/json.hpp>

#include "api/fields.h"
#include "devserver/auth.h"
#include "devserver/fleet_state.h"
#include "devserver/projects.h"
#include "devserver/runs.h"
#include "support/error.h"

namespace nimb::devserver::codec {

using json = nlohmann::json;
using ojson = api::ojson;

ojson encode(const User& u, const store::PasswordHash& pw);
Status decode(const json& j, User& u, store::PasswordHash& pw);
ojson encode(const Runner& r);
Status decode(const json& j, Runner& r);
ojson encode(const StoredArtifact& a);
Status decode(const json& j, StoredArtifact& a);
ojson encode(const CacheEntry& e);
Status decode(const json& j, CacheEntry& e);
ojson encode(const Secret& s);
Status decode(const json& j, Secret& s);
ojson encode(const std::string& slug, const Environment& e);
Status decode(const json& j, Environment& e, std::string& slug);
// Workflows keep their source; loading compiles them again.
ojson encode(const Project& p);
Status decode(const json& j, Project& p);

ojson encode(const Deployment& d);
Status decode(const json& j, Deployment& d);
ojson encode(const SimRun& r);
// The run's plan comes from plans: runs of one workflow version share it.
Status decode(const json& j, SimRun& r, PlanPool& plans);

ojson encode(const TokenRecord& t);
Status decode(const json& j, TokenRecord& t);

// The record without a shared form; a missing or mistyped key throws.
json encode(const EnrollToken& t);
EnrollToken decodeEnrollToken(const json& j);

}  // namespace nimb::devserver::codec
