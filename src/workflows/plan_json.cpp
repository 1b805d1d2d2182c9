// The plan's JSON form: snake_case keys in record order, empty values left
// out where the format allows it, absent lists written as null.
#include "workflows/model.h"

namespace nimb::workflows {

using nlohmann::ordered_json;

namespace {

ordered_json stringsJSON(const std::vector<std::string>& v) {
  ordered_json a = ordered_json::array();
  for (const std::string& s : v) a.push_back(s);
  return a;
}

ordered_json mapJSON(const StringMap& m) {
  ordered_json o = ordered_json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

ordered_json anyMapJSON(const AnyMap& m) {
  ordered_json o = ordered_json::object();
  for (const auto& [k, v] : m) o[k] = anyToJSON(v);
  return o;
}

template <typename T, typename F>
ordered_json listJSON(const std::vector<T>& v, F each) {
  ordered_json a = ordered_json::array();
  for (const T& x : v) a.push_back(each(x));
  return a;
}

// Setters for keys left out when empty.
void putText(ordered_json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
void putMap(ordered_json& o, const char* key, const std::optional<StringMap>& m) {
  if (m && !m->empty()) o[key] = mapJSON(*m);
}

}  // namespace

ordered_json anyToJSON(const Any& v) {
  switch (v.kind()) {
    case expressions::Kind::Null: return nullptr;
    case expressions::Kind::Bool: return v.asBool();
    case expressions::Kind::Number:
      if (v.isInteger()) return v.asInteger();
      return v.asNumber();
    case expressions::Kind::String: return v.asString();
    case expressions::Kind::Array:
      return listJSON(v.asArray(), [](const Any& x) { return anyToJSON(x); });
    case expressions::Kind::Object: return anyMapJSON(v.asObject());
  }
  return nullptr;
}

ordered_json servicePlanToJSON(const ServicePlan& s) {
  ordered_json o;
  o["name"] = s.Name;
  o["image"] = s.Image;
  putMap(o, "env", s.Env);
  if (!s.Options.empty()) o["options"] = stringsJSON(s.Options);
  if (s.Credentials)
    o["credentials"] = {{"username", s.Credentials->Username},
                        {"password", s.Credentials->Password}};
  if (!s.Ports.empty()) o["ports"] = stringsJSON(s.Ports);
  return o;
}

ordered_json stepPlanToJSON(const StepPlan& s) {
  ordered_json o;
  o["number"] = s.Number;
  o["id"] = s.ID;
  o["name"] = s.Name;
  putText(o, "run", s.Run);
  putText(o, "uses", s.Uses);
  putText(o, "shell", s.Shell);
  putText(o, "working_directory", s.WorkingDirectory);
  putText(o, "if", s.If);
  putMap(o, "env", s.Env);
  if (!s.With.empty()) o["with"] = anyMapJSON(s.With);
  o["continue_on_error"] = s.ContinueOnError;
  o["timeout_seconds"] = s.TimeoutSeconds;
  return o;
}

ordered_json jobPlanToJSON(const JobPlan& j) {
  ordered_json o;
  o["key"] = j.Key;
  o["job_id"] = j.JobID;
  o["name"] = j.Name;
  o["needs"] = stringsJSON(j.Needs);
  o["runs_on"] = stringsJSON(j.RunsOn);
  o["image"] = j.Image;
  if (j.Matrix && !j.Matrix->empty()) o["matrix"] = anyMapJSON(*j.Matrix);
  o["fail_fast"] = j.FailFast;
  putMap(o, "env", j.Env);
  putText(o, "if", j.If);
  if (!j.Outputs.empty()) o["outputs"] = mapJSON(j.Outputs);
  o["timeout_seconds"] = j.TimeoutSeconds;
  o["continue_on_error"] = j.ContinueOnError;
  o["priority"] = j.Priority;
  putText(o, "environment", j.Environment);
  putText(o, "environment_url", j.EnvironmentURL);
  if (j.SplitN != 0) o["split"] = j.SplitN;
  if (j.SplitAuto) o["split_auto"] = true;
  o["steps"] = listJSON(j.Steps, stepPlanToJSON);
  putMap(o, "inputs", j.Inputs);
  if (!j.Services.empty()) o["services"] = listJSON(j.Services, servicePlanToJSON);
  putMap(o, "permissions", j.Permissions);
  return o;
}

ordered_json planToJSON(const Plan& p) {
  auto orNull = [](ordered_json a) { return a.empty() ? ordered_json(nullptr) : a; };
  ordered_json o;
  o["name"] = p.Name;
  o["events"] = orNull(stringsJSON(p.Events));
  putText(o, "concurrency", p.Concurrency);
  if (p.CancelInProgress) o["cancel_in_progress"] = true;
  o["fail_fast"] = p.FailFast;
  o["jobs"] = orNull(listJSON(p.Jobs, jobPlanToJSON));
  o["edges"] = orNull(listJSON(p.Edges, [](const Edge& e) {
    return ordered_json{{"from", e.From}, {"to", e.To}};
  }));
  if (p.Triggers && !p.Triggers->empty()) o["triggers"] = anyMapJSON(*p.Triggers);
  return o;
}

ordered_json diagnosticToJSON(const Diagnostic& d) {
  return ordered_json{{"level", d.Level}, {"code", d.Code}, {"path", d.Path},
                      {"message", d.Message}};
}

}  // namespace nimb::workflows
