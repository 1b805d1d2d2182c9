/*
 * Holds what the fleet's route handlers share: the settings a new fleet starts with, one call that
 * mounts all four route families, and request helpers. Handlers take ids from apiSegments and
 * optional filters from queryValue. limitParam writes its own 400 answer, so on nullopt the caller
 * only returns.
 */
#include "devserver/fleet.h"

#include <charconv>

namespace nimb::devserver {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
        hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

FleetState initialFleet() {
  FleetState f;
  f.orgSettings = {{"self_heal", "off"},
                   {"public_ci", "off"},
                   {"auto_update", "on"}};
  return f;
}

void mountFleet(httplib::Server& srv, Store& s) {
  mountRunners(srv, s);
  mountArtifacts(srv, s);
  mountSettings(srv, s);
  mountEnvironments(srv, s);
}

std::vector<std::string> apiSegments(const httplib::Request& req) {
  // The raw target is used so that escapes are still present and each segment is decoded on its
  // own. For example "/api/v1/artifacts/a%2Fb/download" gives "artifacts", "a/b", "download".
  std::string_view target = req.target.empty() ? req.path : req.target;
  target = target.substr(0, target.find('?'));
  std::string_view prefix = kApi;
  if (target.starts_with(prefix)) target.remove_prefix(prefix.size());
  std::vector<std::string> out;
  while (!target.empty()) {
    if (target[0] == '/') target.remove_prefix(1);
    size_t end = target.find('/');
    out.push_back(percentDecode(target.substr(0, end)));
    if (end == std::string_view::npos) break;
    target.remove_prefix(end);
  }
  return out;
}

std::optional<std::string> queryValue(const httplib::Request& req,
                                      const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

std::optional<size_t> limitParam(const httplib::Request& req,
                                 httplib::Response& res, size_t fallback) {
  std::optional<std::string> v = queryValue(req, "limit");
  if (!v) return fallback;
  size_t n = 0;
  // from_chars must consume the whole text, so "10x", "", "-5" or a value past size_t's range all
  // fail, as do 0 and 1001.
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < 1 ||
      n > 1000) {
    sendError(res, 400, "bad_request",
              "limit must be an integer from 1 to 1000");
    return std::nullopt;
  }
  return n;
}

}  // namespace nimb::devserver
