// The text a job plan holds of its own: every plan copies its variables,
// scripts and names, so this is what one more matrix combination costs.
#include "workflows/compile.h"

namespace nimb::workflows {
namespace {

size_t textBytes(const StringMap& m) {
  size_t n = 0;
  for (const auto& [k, v] : m) n += k.size() + v.size();
  return n;
}

size_t textBytes(const std::optional<StringMap>& m) { return m ? textBytes(*m) : 0; }

size_t textBytes(const std::vector<std::string>& list) {
  size_t n = 0;
  for (const std::string& s : list) n += s.size();
  return n;
}

size_t textBytes(const StepPlan& s) {
  return s.ID.size() + s.Name.size() + s.Run.size() + s.Uses.size() + s.Shell.size() +
         s.WorkingDirectory.size() + s.If.size() + textBytes(s.Env);
}

size_t textBytes(const ServicePlan& s) {
  return s.Name.size() + s.Image.size() + textBytes(s.Env) + textBytes(s.Options) +
         textBytes(s.Ports);
}

}  // namespace

size_t planTextBytes(const JobPlan& jp) {
  size_t n = jp.Key.size() + jp.JobID.size() + jp.Name.size() + jp.Image.size() +
             jp.If.size() + jp.Environment.size() + jp.EnvironmentURL.size() +
             textBytes(jp.Needs) + textBytes(jp.RunsOn) + textBytes(jp.Env) +
             textBytes(jp.Outputs) + textBytes(jp.Inputs) +
             textBytes(jp.Permissions);
  for (const StepPlan& s : jp.Steps) n += textBytes(s);
  for (const ServicePlan& s : jp.Services) n += textBytes(s);
  return n;
}

}  // namespace nimb::workflows
