#pragma once
// What a service exposed to other programs needs: bounded request bodies by
// route, bounded slow or idle connections, few ranges per request, and
// answers that are not held back by Nagle's algorithm.

#include <cstddef>

#include <httplib.h>

namespace nimb::devserver {

inline constexpr size_t kMaxJSONBody = 1u << 20;         // every JSON route
inline constexpr size_t kMaxUploadBody = (256u << 20) + 1;  // bundle uploads
inline constexpr size_t kMaxRanges = 4;

void applyLimits(httplib::Server& srv);

// The pre-routing check alone, for tests: Handled after answering a refusal.
httplib::Server::HandlerResponse checkRequestLimits(const httplib::Request& req,
                                                    httplib::Response& res);

}  // namespace nimb::devserver
