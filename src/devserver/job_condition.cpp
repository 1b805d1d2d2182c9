/*
 * Decides whether a simulated job runs by evaluating its if condition. needsContext, githubContext
 * and inputsContext build JSON for the job's dependencies, its run and its inputs. toValue
 * converts each into the expression language's values. jobCondition then adds the dependencies'
 * combined status and evaluates the condition, which gets an implied success() unless it names a
 * status function.
 */
#include "devserver/job_condition.h"

#include <algorithm>

#include "devserver/scheduler.h"
#include "re2/re2.h"
#include "support/text.h"

namespace nimb::devserver {

namespace {

using json = nlohmann::json;

// The worse of two results as a dependent sees them.
std::string worse(const std::string& a, const std::string& b) {
  auto rank = [](const std::string& v) {
    if (v == "failure") return 3;
    if (v == "cancelled") return 2;
    if (v == "success") return 0;
    return 1;  // skipped
  };
  // Ties keep a; worse("success", "skipped") is skipped, and a failure always wins.
  return rank(a) >= rank(b) ? a : b;
}

// The text inside `${{ }}` when the whole condition is wrapped in it.
std::string unwrap(std::string_view cond) {
  std::string_view t = trimSpace(cond);
  if (t.starts_with("${{") && t.ends_with("}}") &&
      t.find("${{", 3) == std::string_view::npos) {
    return std::string(trimSpace(t.substr(3, t.size() - 5)));
  }
  return std::string(t);
}

bool mentionsStatus(const std::string& cond) {
  // Case-insensitive and only as a call, so a comparison with the word success does not count.
  static const re2::RE2 kStatus(R"((?i)\b(success|failure|always|cancelled)\s*\()");
  return re2::RE2::PartialMatch(cond, kStatus);
}

}  // namespace

const nlohmann::ordered_json& jobPlanOf(const SimRun& r, const SimJob& j) {
  // Returned when the plan lacks jobs or this key, so the caller always gets a live reference.
  static const nlohmann::ordered_json kNone;
  const nlohmann::ordered_json& plan = r.plan.get();
  auto jobs = plan.find("jobs");
  if (jobs == plan.end() || !jobs->is_array()) return kNone;
  for (const auto& jp : *jobs) {
    if (jp.value("key", "") == j.key) return jp;
  }
  return kNone;
}

expressions::Value toValue(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return expressions::Value(v.get<bool>());
    case json::value_t::number_integer:
      return expressions::Value(v.get<int64_t>());
    case json::value_t::number_unsigned:
      // Unsigned numbers become doubles, which are exact only up to 2^53.
      return expressions::Value(static_cast<double>(v.get<uint64_t>()));
    case json::value_t::number_float:
      return expressions::Value(v.get<double>());
    case json::value_t::string:
      return expressions::Value(v.get<std::string>());
    case json::value_t::array: {
      expressions::Array a;
      for (const json& e : v) a.push_back(toValue(e));
      return expressions::Value(std::move(a));
    }
    case json::value_t::object: {
      expressions::Object o;
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = toValue(*it);
      return expressions::Value(std::move(o));
    }
    default:
      // Null and any other type become the default value.
      return expressions::Value();
  }
}

json githubContext(const SimRun& r, const std::string& repository) {
  std::string refName = r.ref;
  for (const char* prefix : {"refs/heads/", "refs/tags/"}) {
    // ref_name drops the branch or tag prefix: refs/heads/release/2.0 gives release/2.0.
    if (refName.starts_with(prefix)) refName.erase(0, std::string(prefix).size());
  }
  json inputs = r.inputs.is_object() ? r.inputs : json::object();
  return json{{"sha", r.sha},
              {"ref", r.ref},
              {"ref_name", refName},
              {"event_name", r.event},
              {"run_id", r.id},
              {"run_number", r.number},
              {"run_attempt", 1},
              {"repository", repository},
              {"actor", r.actor},
              {"workflow", r.workflowName},
              {"event", {{"inputs", inputs}}}};
}

json needsContext(const SimRun& r, const SimJob& j) {
  json needs = json::object();
  for (const SimJob& kj : r.jobs) {
    if (std::find(j.needs.begin(), j.needs.end(), kj.key) == j.needs.end())
      continue;
    const SimJob* k = &kj;
    std::string id = k->jobId.empty() ? k->key : k->jobId;
    // Several jobs may share one jobId. Their results fold to the worst, and their outputs merge,
    // with a later job's value replacing an earlier one's.
    json& entry = needs[id];
    std::string result = needsResult(*k);
    entry["result"] = entry.contains("result")
                          ? worse(entry["result"].get<std::string>(), result)
                          : result;
    if (!entry.contains("outputs")) entry["outputs"] = json::object();
    for (const auto& [name, value] : k->outputs) entry["outputs"][name] = value;
  }
  return needs;
}

json inputsContext(const SimRun& r, const SimJob& j) {
  const auto& plan = jobPlanOf(r, j);
  if (plan.is_object() && plan.contains("inputs") && plan["inputs"].is_object())
    return json::parse(plan["inputs"].dump());
  return r.inputs.is_object() ? r.inputs : json::object();
}

Expected<bool> jobCondition(const SimRun& r, const SimJob& j) {
  json needs = needsContext(r, j);
  std::string status = "success";
  // Any failed dependency makes the status failure. Otherwise any result other than success makes
  // it skipped, and no dependencies at all leaves success.
  for (const auto& [id, entry] : needs.items()) {
    std::string res = entry.value("result", "");
    if (res == "failure") {
      status = "failure";
    } else if (res != "success" && status != "failure") {
      status = "skipped";  // neither success() nor failure() holds
    }
  }
  std::string cond = unwrap(j.ifCond);
  if (cond.empty()) {
    cond = "success()";
  } else if (!mentionsStatus(cond)) {
    // A condition without a status call is still gated on success: github.ref == 'x' becomes
    // success() && (github.ref == 'x').
    cond = "success() && (" + cond + ")";
  }
  expressions::Object ctx{
      {"needs", toValue(needs)},
      {"github", toValue(githubContext(r, r.projectSlug))},
      {"inputs", toValue(inputsContext(r, j))},
      {"__job_status", expressions::Value(status)}};
  Expected<expressions::Value> v = expressions::Evaluate(cond, ctx);
  NIMB_TRY(v);
  return expressions::Truthy(*v);
}

}  // namespace nimb::devserver
