#pragma once
// The runner side of the load: one runner joins, claims one job per client
// and keeps the leases alive with heartbeats while the clients append to
// their step logs; at the end every log is read back and compared with
// what was appended.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace load {

// The label of the load's runner: no other runner claims its jobs, and it
// claims no other job.
inline constexpr const char* kLabel = "nimb-load";

struct LogJob {
  std::string jobId;
  std::string stepId;
  int step = 0;         // the step's number in the job's plan
  std::string written;  // what the server acknowledged, in order
};

class Runner {
 public:
  Runner(std::string host, int port) : host_(std::move(host)), port_(port) {}
  ~Runner() { stopHeartbeats(); }

  // Joins with a fresh enrollment token; false with a line on stderr.
  bool join(const std::string& userToken);
  // Triggers `count` runs of the workflow and claims their jobs.
  bool claimJobs(const std::string& userToken, const std::string& project,
                 const std::string& workflowId, int count, std::vector<LogJob>& out);
  void startHeartbeats(const std::vector<LogJob>& jobs);
  // Answers how many heartbeats failed.
  int stopHeartbeats();
  // Ends every job (so that no lease outlives the load).
  bool finish(const std::vector<LogJob>& jobs);

  httplib::Headers auth() const { return {{"Authorization", "Bearer " + credential_}}; }

 private:
  std::string host_;
  int port_;
  std::string credential_;
  std::atomic<bool> stop_{false};
  std::atomic<int> beatErrors_{0};
  std::thread beats_;
};

// Bytes appended and acknowledged that the server does not give back, or
// gives back different; every log is read in full through the user API.
size_t lostLogBytes(const std::string& host, int port, const std::string& userToken,
                    const std::vector<LogJob>& jobs);

}  // namespace load
