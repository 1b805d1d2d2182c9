#pragma once
// The table cells of artifacts and cache entries, the artifact listing and
// the download (the artifacts command and exec's --pull share them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/artifacts.h"
#include "client/client.h"
#include "shell/out.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

// Table cells, now given for the relative ages. A missing time shows the
// zero time's date, 0001-01-01.
std::vector<std::string> artifactCells(const api::Artifact& a, SysTime now);
std::vector<std::string> cacheCells(const api::CacheEntry& e, SysTime now);

// GET /artifacts, with the query key "limit" only when limit is not empty.
Expected<std::vector<api::Artifact>> listArtifacts(const Client& api,
                                            const Context& ctx,
                                            std::string_view limit);

// Streams the artifact's bytes to path. The file appears under that name
// only when the download completed: a failed download leaves whatever was
// there before and no partial file.
Status downloadArtifact(const Client& api, const Context& ctx,
                        std::string_view id, const std::string& path);

}  // namespace nimb
