#include "runner/executor.h"

namespace nimb::runner {

Result<JobResult> runJob(const JobSpec&, JobSink&, const ExecutorOptions&, const Context&) {
  return errorf("the job executor is not built yet");
}

}  // namespace nimb::runner
