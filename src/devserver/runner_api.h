#pragma once
// The runner protocol's server side, under /api/v1/runner (described in
// docs/runner-protocol.md). Its routes take runner credentials only; user
// routes never look at them, so neither kind opens the other's routes.

#include <string>

#include <httplib.h>

#include "devserver/runs.h"
#include "devserver/server.h"

namespace nimb::devserver {

inline constexpr const char* kRunnerApi = "/api/v1/runner";
inline constexpr const char* kCredentialPrefix = "nimbr_";

// Size limits of the protocol's bodies.
inline constexpr size_t kMaxRunnerJSON = size_t{1} << 20;
inline constexpr size_t kMaxLogChunk = size_t{1} << 20;
inline constexpr size_t kMaxArchive = size_t{256} << 20;

// The runner behind the request's bearer credential (mu held); answers 401
// and returns nullptr when there is none.
Runner* requireRunner(Store& s, const httplib::Request& req,
                      httplib::Response& res);

// A job currently leased to the runner (or that it still has to stop);
// answers 409 lease_lost (or 404) and returns nullopt otherwise.
struct LeasedJob {
  SimRun* run = nullptr;
  SimJob* job = nullptr;
};
std::optional<LeasedJob> leasedJob(Store& s, const Runner& runner,
                                   const std::string& jobId,
                                   httplib::Response& res);

// The claim answer's job: the job plan the executor runs (JSON form of
// runner::JobOrder).
nlohmann::json jobOrderJSON(Store& s, const SimRun& r, const SimJob& j);

// Bytes not yet written (pending), else the data folder's file blob.
Expected<std::string> storedBytes(const Store& s, const std::string& pending,
                                const std::string& blob);

// The run's source as a tar.gz file's bytes; an error when it has none.
Expected<std::string> runSource(Store& s, const SimRun& r);

void mountRunnerLifecycle(httplib::Server& srv, Store& s);
void mountRunnerJobs(httplib::Server& srv, Store& s);
void mountRunnerFiles(httplib::Server& srv, Store& s);

inline void mountRunnerAPI(httplib::Server& srv, Store& s) {
  mountRunnerLifecycle(srv, s);
  mountRunnerJobs(srv, s);
  mountRunnerFiles(srv, s);
}

}  // namespace nimb::devserver
