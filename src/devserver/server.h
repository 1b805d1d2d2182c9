#pragma once
// The local control plane: one Store behind one mutex, one mount function per
// module, and the request helpers every module shares.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/auth.h"
#include "devserver/fleet_state.h"
#include "devserver/projects.h"
#include "devserver/runs.h"
#include "devserver/signin_throttle.h"
#include "devserver/store/data_dir.h"
#include "support/sha256.h"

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
  // Where time comes from; tests pass a fake one. Empty: the system clock.
  std::function<FleetTime()> clock;
};

class DirtyRecords {
 public:
  using Key = std::pair<store::Table, std::string>;
  void add(store::Table t, std::string id) {
    Key k(t, std::move(id));
    if (seen_.insert(k).second) order_.push_back(std::move(k));
  }
  bool empty() const { return order_.empty(); }
  void clear() {
    order_.clear();
    seen_.clear();
  }
  std::vector<Key>::const_iterator begin() const { return order_.begin(); }
  std::vector<Key>::const_iterator end() const { return order_.end(); }

 private:
  std::vector<Key> order_;
  std::set<Key> seen_;
};

// A stored working-tree bundle, filed by content hash.
struct StoredBundle {
  std::string ref;
  size_t size = 0;
  std::string blob;  // its file in the data folder
};

// All state. Handlers lock mu for the whole of their work. The records live
// in memory and every change is written through to the data folder before
// the answer leaves (see Locked).
struct Store {
  std::mutex mu;
  // Signalled when a job may have become claimable; runners waiting for
  // work wake on it.
  std::condition_variable work;
  bool stopping = false;  // the server is going down: waiting claims end
  Options opts;
  AuthState auth;
  FleetState fleet;
  ProjectState projects;
  RunState runs;
  std::map<std::string, StoredBundle> bundles;  // by content hash
  SignInThrottle throttle;
  // Null only in unit tests that keep everything in memory.
  std::unique_ptr<store::DataDir> data;
  // Records changed under the lock and not yet written, in the order they
  // were first changed: new records get their place in listings from it.
  DirtyRecords dirty;

  FleetTime now() const {
    return opts.clock ? opts.clock() : std::chrono::system_clock::now();
  }
  void touch(store::Table t, std::string id) { dirty.add(t, std::move(id)); }
};

// Holds the store's lock for a handler and, when the handler changed
// records, writes them in one transaction before the answer leaves; a
// failed write turns the answer into a 500.
class Locked {
 public:
  Locked(Store& s, httplib::Response& res) : s_(s), res_(res), lock_(s.mu) {}
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Store& s_;
  httplib::Response& res_;
  std::lock_guard<std::mutex> lock_;
};

// Loads the data folder's records into the store (none without a folder).
// True on a first start: the folder holds no sign-in user yet.
Expected<bool> openStore(Store& s, const Options& o,
                       std::unique_ptr<store::DataDir> data);
// Completes the start: on a first start the sign-in user from the options
// and the seeded fleet, else the runs a stop interrupted are ended. Files
// no record names are removed and everything is written. Returns warnings
// to print (options the stored user does not take).
Expected<std::vector<std::string>> startStore(Store& s, bool first);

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
// RFC 3339 in UTC with a "Z", second precision.
std::string rfc3339(std::chrono::system_clock::time_point t);

// One per module; devserver_main mounts them all.
void mountCommon(httplib::Server& srv, Store& s);
void mountAuth(httplib::Server& srv, Store& s);
void mountFleet(httplib::Server& srv, Store& s);
// The limits and every module's routes.
void mountAll(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
