#pragma once
// Artifact and cache-entry records.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/fields.h"
#include "api/timestamp.h"
#include "support/error.h"

namespace nimb::api {

struct Artifact {
  std::string id;
  std::string runId;
  std::string name;
  int64_t sizeBytes = 0;
  std::string sha256;
  std::optional<Timestamp> createdAt;  // absent reads as the zero time
  std::optional<Timestamp> expiresAt;
  int64_t runNumber = 0;
  std::string projectSlug;
};

struct CacheEntry {
  std::string id;
  std::string projectId;
  std::string key;
  std::string scope;
  int64_t sizeBytes = 0;
  std::optional<Timestamp> createdAt;   // absent reads as the zero time
  std::optional<Timestamp> lastUsedAt;  // absent reads as the zero time
  std::optional<Timestamp> expiresAt;
};

Status decode(const nlohmann::json& j, Artifact& out);
Status decode(const nlohmann::json& j, CacheEntry& out);
ojson encode(const Artifact& a);
ojson encode(const CacheEntry& e);

}  // namespace nimb::api
