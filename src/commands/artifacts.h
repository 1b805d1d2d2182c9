#pragma once
// Artifact and cache-entry records, their listing and the artifact download
// (the artifacts command and exec's --pull share them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "shell/out.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

struct artifact {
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

struct cacheEntry {
  std::string id;
  std::string projectId;
  std::string key;
  std::string scope;
  int64_t sizeBytes = 0;
  std::optional<Timestamp> createdAt;   // absent reads as the zero time
  std::optional<Timestamp> lastUsedAt;  // absent reads as the zero time
  std::optional<Timestamp> expiresAt;
};

// The answer of GET /artifacts: {"artifacts": [...]}.
Result<std::vector<artifact>> decodeArtifacts(const nlohmann::json& answer);
// The answer of GET /cache: {"entries": [...]}.
Result<std::vector<cacheEntry>> decodeCacheEntries(const nlohmann::json& answer);

// The records in their field order, as --json writes them.
nlohmann::ordered_json toJSON(const artifact& a);
nlohmann::ordered_json toJSON(const cacheEntry& e);

template <typename T>
nlohmann::ordered_json toJSONList(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(toJSON(item));
  return out;
}

// Table cells, now given for the relative ages. A missing time shows the
// zero time's date, 0001-01-01.
std::vector<std::string> artifactCells(const artifact& a, SysTime now);
std::vector<std::string> cacheCells(const cacheEntry& e, SysTime now);

// GET /artifacts, with the query key "limit" only when limit is not empty.
Result<std::vector<artifact>> listArtifacts(const Client& api,
                                            const Context& ctx,
                                            std::string_view limit);

// Streams the artifact's bytes to path. The file appears under that name
// only when the download completed: a failed download leaves whatever was
// there before and no partial file.
Status downloadArtifact(const Client& api, const Context& ctx,
                        std::string_view id, const std::string& path);

}  // namespace nimb
