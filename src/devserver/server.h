#pragma once
// The local control plane: one Store behind one mutex, one mount function per
// module, and the request helpers every module shares.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/auth.h"
#include "devserver/fleet_state.h"
#include "devserver/projects.h"
#include "devserver/runs.h"

namespace nimb::devserver {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Every route lives under this base path.
inline constexpr const char* kApi = "/api/v1";

struct Options {
  std::string addr = "127.0.0.1";
  int port = 0;        // 0: any free port
  double speed = 1.0;  // deployment waits pass this many times faster
  std::string userEmail;
  std::string userPassword;
  // A runner that has not renewed its lease for this long loses its jobs.
  int leaseSeconds = 30;
  int runners = 1;  // started beside the server
  int runnerConcurrency = 1;
  std::string runnerBin;  // the nimb-runner program; beside ours by default
  std::string runnerWork;  // work folders of the started runners
};

// A stored working-tree bundle, filed by content hash.
struct StoredBundle {
  std::string ref;
  std::string bytes;
};

// All state. Handlers lock mu for the whole of their work.
struct Store {
  std::mutex mu;
  // Signalled when a job may have become claimable; runners waiting for
  // work wake on it.
  std::condition_variable work;
  Options opts;
  AuthState auth;
  FleetState fleet;
  ProjectState projects;
  RunState runs;
  std::map<std::string, StoredBundle> bundles;  // by content hash
};

// Sets up the store from the options: each module's initial state.
void initStore(Store& s, const Options& o);
void initAuth(Store& s);

// The JSON body of a request; on bad JSON answers 400 and returns nullopt.
std::optional<json> jsonBody(const httplib::Request& req,
                             httplib::Response& res);
void sendJSON(httplib::Response& res, const ojson& v, int status = 200);
// The failure shape {"error": {"code", "message"}}.
void sendError(httplib::Response& res, int status, std::string_view code,
               std::string_view message);
// The user behind the request's bearer token (mu held); answers 401 and
// returns nullptr when there is none or it is unknown or expired.
const User* requireUser(Store& s, const httplib::Request& req,
                        httplib::Response& res);

std::string randomHex(size_t bytes);
std::string newUUID();
std::string sha256Hex(std::string_view data);
// RFC 3339 in UTC with a "Z", second precision.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string nowRFC3339();

// One per module; devserver_main mounts them all.
void mountCommon(httplib::Server& srv, Store& s);
void mountAuth(httplib::Server& srv, Store& s);
void mountFleet(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
