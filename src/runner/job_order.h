#pragma once
// The job a control plane hands to a runner: one compiled job plan plus the
// run-time facts its expressions read. It travels as JSON (toJSON/fromJSON),
// so the control plane and the runner agree on one record.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace nimb::runner {

// Where actions/checkout takes the run's files from.
struct JobSource {
  enum class Kind {
    Bundle,     // an uploaded tar.gz, fetched through JobSink::fetchSource
    GitCommit,  // `git archive` of commit in the repository at path
    Folder,     // a copy of the folder at path (not a Git repository)
    None,       // nothing to check out
  };
  Kind kind = Kind::None;
  std::string path;       // GitCommit, Folder: a folder on the runner's host
  std::string commit;     // GitCommit
  std::string bundleRef;  // Bundle: the control plane's name for the upload
};

struct JobOrder {
  std::string runId;
  std::string jobId;   // the workflow's job id (the `needs` name)
  std::string jobKey;  // the plan's unique key (matrix combination, shard)
  int runNumber = 0;
  int attempt = 1;

  nlohmann::json plan;      // one job plan as workflows::jobPlanToJSON writes it
  nlohmann::json github;    // sha, ref, ref_name, event_name, run_id, run_number,
                            // repository, actor, event{inputs}
  nlohmann::json inputs;    // typed workflow inputs
  nlohmann::json needs;     // {job_id: {"result": ..., "outputs": {...}}}
  nlohmann::json strategy;  // fail-fast, job-index, job-total, max-parallel
  // The job's `container` mapping (image, options, volumes, env, ports,
  // credentials) when it declares one, else null. The plan's image alone
  // cannot tell a job container from the runs-on image.
  nlohmann::json container;
  std::map<std::string, std::string> secrets;
  JobSource source;
  int shard = 0;   // 1-based shard of a split job; 0 when not split
  int shards = 0;  // number of shards; 0 when not split
};

const char* sourceKindName(JobSource::Kind k);

nlohmann::json toJSON(const JobOrder& order);
// Fails with one line naming the first field of the wrong type.
Expected<JobOrder> jobOrderFromJSON(const nlohmann::json& j);

}  // namespace nimb::runner
