/*
 * Sets up and starts the store, and supplies the answer helpers and route mounting that every
 * module shares. openStore loads the data folder's records. startStore then works under the
 * store's lock: it seeds a first start or repairs a restart, removes files no record names, and
 * writes everything. jsonBody, sendJSON and sendError give handlers one answer shape. mountAll
 * installs the limits and each module's routes, and mountCommon turns unmatched routes and thrown
 * exceptions into that same error shape.
 */
#include "devserver/server.h"

#include "devserver/auth_user.h"
#include "devserver/limits.h"
#include "devserver/source.h"
#include "devserver/persist.h"
#include "devserver/runner_api.h"
#include "devserver/store/crypto.h"

#include <ctime>
#include <fmt/format.h>

#include "support/json_parse.h"

namespace nimb::devserver {

Expected<bool> openStore(Store& s, const Options& o,
                       std::unique_ptr<store::DataDir> data) {
  s.opts = o;
  s.data = std::move(data);
  Expected<bool> loaded = loadStore(s);
  NIMB_TRY(loaded);
  // loadStore's answer is negated, so the caller gets true on a first start.
  return !*loaded;
}

Expected<std::vector<std::string>> startStore(Store& s, bool first) {
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::string> warnings;
  if (first) {
    createUser(s);
    s.fleet = initialFleet();
    // Without a data folder a fresh random key is used, and it lasts only for this process.
    s.fleet.sealKey = s.data ? s.data->key() : store::randomBytes(store::kKeyBytes);
    touchAll(s);
  } else {
    s.fleet.sealKey = s.data->key();
    warnings = checkStoredUser(s);
    endInterruptedRuns(s);
  }
  // With speed 1 a wait minute takes 60 real seconds; with speed 4 it takes 15.
  s.fleet.secondsPerWaitMinute = 60 / s.opts.speed;
  sweepOrphans(s);
  NIMB_TRY(flush(s));
  return warnings;
}

std::optional<json> jsonBody(const httplib::Request& req,
                             httplib::Response& res) {
  // An empty body counts as an empty object, so routes whose body is optional need no special
  // case.
  if (req.body.empty()) return json::object();
  Expected<json> v = parseJSON(req.body);
  if (!v.ok()) {
    sendError(res, 400, "bad_request", "request body is not valid JSON");
    return std::nullopt;
  }
  return std::move(*v);
}

void sendJSON(httplib::Response& res, const ojson& v, int status) {
  res.status = status;
  res.set_content(v.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, std::string_view code,
               std::string_view message) {
  ojson e;
  e["error"]["code"] = code;
  e["error"]["message"] = message;
  sendJSON(res, e, status);
}

std::string randomHex(size_t bytes) { return store::toHex(store::randomBytes(bytes)); }

// The 16 random bytes, with their version and variant bits set, print as 32 hex digits in
// 8-4-4-4-12 groups; the dashes go before bytes 4, 6, 8 and 10.
std::string newUUID() {
  std::string raw = store::randomBytes(16);
  auto* b = reinterpret_cast<unsigned char*>(raw.data());
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  std::string h;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) h += '-';
    h += fmt::format("{:02x}", b[i]);
  }
  return h;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  // to_time_t drops the sub-second part, and gmtime_r gives UTC, hence the literal Z; the
  // 20-character result fits the 32-byte buffer.
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}


void mountAll(httplib::Server& srv, Store& s) {
  // The limits go on first, then the shared error handling, then each module's routes.
  applyLimits(srv);
  mountCommon(srv, s);
  mountAuth(srv, s);
  mountFleet(srv, s);
  mountProjects(srv, s);
  mountRuns(srv, s);
  mountSource(srv, s);
  mountRunnerAPI(srv, s);
}

void mountCommon(httplib::Server& srv, Store&) {
  // Unmatched routes and uncaught failures answer in the failure shape too;
  // a handler that already wrote its own body keeps it.
  httplib::Server::HandlerWithResponse onError =
      [](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 404) {
      sendError(res, 404, "not_found", "no such resource");
    } else {
      // Any other status keeps its code but gets the generic http_error body.
      sendError(res, res.status, "http_error", "request failed");
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  srv.set_error_handler(onError);
  // Whatever was thrown becomes a plain 500, and nothing about the exception reaches the client.
  srv.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "internal", "internal error");
      });
}

}  // namespace nimb::devserver
