// The JSON forms of runs: the shared records and the keys only this server
// sends.
#include "devserver/answers.h"
#include "devserver/runs.h"
#include "devserver/server.h"

namespace nimb::devserver {

ojson runJSON(const SimRun& r) {
  ojson o = api::encode(toApi(r));
  if (!r.bundleRef.empty()) o["bundle_ref"] = r.bundleRef;
  if (r.awaitingApproval) o["awaiting_approval"] = true;
  return o;
}

ojson runDetailJSON(const SimRun& r) {
  // The jobs carry keys of their own: they are written below.
  api::RunDetail d{toApi(r), {}, r.plan.get(),
                   {r.workflowId, r.workflowPath, r.workflowName, r.sha}};
  ojson o = api::encode(d);
  o["run"] = runJSON(r);
  ojson jobs = ojson::array();
  for (const SimJob& j : r.jobs) jobs.push_back(jobJSON(j));
  o["jobs"] = std::move(jobs);
  return o;
}

}  // namespace nimb::devserver
