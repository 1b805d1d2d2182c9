#include "devserver/limits.h"

#include <fmt/format.h>

#include "devserver/listener.h"
#include "devserver/server.h"
#include "re2/re2.h"

namespace nimb::devserver {

namespace {

bool isUpload(const httplib::Request& req) {
  static const re2::RE2 kUpload(R"(/api/v1/projects/[^/]+/source)");
  return req.method == "PUT" && re2::RE2::FullMatch(req.path, kUpload);
}

}  // namespace

httplib::Server::HandlerResponse checkRequestLimits(const httplib::Request& req,
                                                    httplib::Response& res) {
  using HR = httplib::Server::HandlerResponse;
  if (req.ranges.size() > kMaxRanges) {
    sendError(res, 416, "too_many_ranges",
              fmt::format("at most {} ranges per request", kMaxRanges));
    return HR::Handled;
  }
  if (isUpload(req)) return HR::Unhandled;  // the upload bounds itself
  if (req.has_header("Transfer-Encoding")) {
    sendError(res, 411, "length_required",
              "send a Content-Length with the request body");
    return HR::Handled;
  }
  size_t len = 0;
  std::string cl = req.get_header_value("Content-Length");
  if (!cl.empty()) {
    try {
      len = std::stoull(cl);
    } catch (...) {
      len = SIZE_MAX;
    }
  }
  if (len > kMaxJSONBody) {
    sendError(res, 413, "too_large",
              fmt::format("request bodies of this route are limited to {} bytes",
                          kMaxJSONBody));
    return HR::Handled;
  }
  return HR::Unhandled;
}

void applyLimits(httplib::Server& srv) {
  srv.set_tcp_nodelay(true);
  srv.set_read_timeout(10, 0);
  srv.set_write_timeout(10, 0);
  // A kept-alive connection holds its worker until it ends: idle ones let go
  // after a few seconds, busy ones after a hundred requests, so that clients
  // beyond the worker count still get their turn.
  srv.set_keep_alive_timeout(5);
  srv.set_keep_alive_max_count(100);
  useBoundedPool(srv);
  srv.set_payload_max_length(kMaxUploadBody);
  srv.set_pre_routing_handler(checkRequestLimits);
}

}  // namespace nimb::devserver
