#pragma once
// A route handler that runs with the store locked and a signed-in user.

#include <functional>
#include <mutex>

#include <httplib.h>

#include "devserver/server.h"

namespace nimb::devserver {

using RouteHandler =
    std::function<void(const httplib::Request&, httplib::Response&)>;

inline RouteHandler authed(Store& s, RouteHandler h) {
  return [&s, h = std::move(h)](const httplib::Request& req,
                                httplib::Response& res) {
    Locked lock(s, res);
    if (requireUser(s, req, res) == nullptr) return;
    h(req, res);
  };
}

}  // namespace nimb::devserver
