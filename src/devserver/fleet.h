#pragma once
// The fleet's routes in the local control plane, one mount per resource
// family, and what they share.

#include <optional>
#include <string>
#include <vector>

#include "devserver/server.h"

namespace nimb::devserver {

void mountRunners(httplib::Server& srv, Store& s);
void mountArtifacts(httplib::Server& srv, Store& s);
void mountSettings(httplib::Server& srv, Store& s);
void mountEnvironments(httplib::Server& srv, Store& s);

// The request path's segments after "/api/v1", each percent-decoded on its
// own, so that an encoded "/" stays inside its segment.
std::vector<std::string> apiSegments(const httplib::Request& req);

// A query value, or nullopt when absent.
std::optional<std::string> queryValue(const httplib::Request& req,
                                      const char* key);

// The "limit" query: absent gives fallback; anything but an integer from
// 1 to 1000 answers 400 and gives nullopt.
std::optional<size_t> limitParam(const httplib::Request& req,
                                 httplib::Response& res, size_t fallback);

}  // namespace nimb::devserver
