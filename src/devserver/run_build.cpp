// A new run's jobs and steps from the workflow's compiled plan.
#include "devserver/runs.h"
#include "devserver/server.h"

namespace nimb::devserver {

namespace {

std::string firstLine(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

SimStep stepFromPlan(const workflows::StepPlan& sp, int position) {
  SimStep st;
  st.id = newUUID();
  st.number = sp.Number > 0 ? sp.Number : position;
  st.run = sp.Run;
  st.uses = sp.Uses;
  for (const auto& [k, v] : sp.With) st.with[k] = workflows::asString(v);
  st.name = !sp.Name.empty()  ? sp.Name
            : !sp.Uses.empty() ? sp.Uses
                               : "Run " + firstLine(sp.Run);
  st.plannedExit = sp.Uses.empty() ? plannedExitCode(sp.Run) : 0;
  return st;
}

}  // namespace

std::vector<SimJob> jobsFromPlan(const workflows::Plan& p) {
  std::vector<SimJob> jobs;
  for (const workflows::JobPlan& jp : p.Jobs) {
    SimJob j;
    j.id = newUUID();
    j.key = jp.Key;
    j.name = jp.Name.empty() ? jp.Key : jp.Name;
    j.environment = jp.Environment;
    for (const workflows::Edge& e : p.Edges) {
      if (e.To == jp.Key) j.needs.push_back(e.From);
    }
    for (const workflows::StepPlan& sp : jp.Steps) {
      j.steps.push_back(stepFromPlan(sp, static_cast<int>(j.steps.size()) + 1));
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

}  // namespace nimb::devserver
