#pragma once
// The progress line of exec while it bundles and uploads, drawn on a
// terminal only (term null: none) and gone when each phase returns.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bundle/bundle.h"
#include "client/client.h"
#include "shell/progress.h"
#include "support/context.h"
#include "support/error.h"
#include "support/io.h"

namespace nimb {

// "bundling: 12 files, 1.5M"
std::string bundlingText(int64_t paths, int64_t bytes);
// "uploading: 1.0M of 4.0M (512.0K/s)", the rate averaged since the start.
std::string uploadingText(int64_t sent, int64_t total,
                          std::chrono::steady_clock::duration elapsed);

// bundleDir under ctx with its progress on term.
Expected<Bundle> bundleShowingProgress(const Context& ctx, const std::string& dir,
                                     std::ostream* term,
                                     Progress::Clock clock = std::chrono::steady_clock::now);

// api.putFile of body (total bytes long) with its progress on term.
Status uploadShowingProgress(const Client& api, const Context& ctx,
                             std::string_view path, ByteSource& body,
                             int64_t total, std::ostream* term,
                             nlohmann::json* out,
                             Progress::Clock clock = std::chrono::steady_clock::now);

}  // namespace nimb
