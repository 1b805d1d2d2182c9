/*
 * Builds the object that expressions read while a job runs and evaluates step and job conditions
 * against it. buildContext turns the job order's JSON parts into values through jsonToValue,
 * merges fixed fields into the github context, and adds steps, job and runner entries from the
 * running state. evaluateCondition strips an optional outer ${{ }}, adds an implicit success()
 * when hasStatusFunction finds no status call, evaluates the text and reduces the result to true
 * or false.
 */
#include "runner/contexts.h"

#include <re2/re2.h>

#include "support/text.h"

namespace nimb::runner {

using expressions::Array;
using expressions::Object;
using expressions::Value;

// Each JSON type maps to the matching value; null and any other type become a null value. Unsigned
// numbers are cast to int64_t.
Value jsonToValue(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return j.get<bool>();
    case nlohmann::json::value_t::number_integer: return j.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<int64_t>(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return j.get<double>();
    case nlohmann::json::value_t::string: return j.get<std::string>();
    case nlohmann::json::value_t::array: {
      Array a;
      for (const auto& x : j) a.push_back(jsonToValue(x));
      return a;
    }
    case nlohmann::json::value_t::object: {
      Object o;
      for (const auto& [k, v] : j.items()) o[k] = jsonToValue(v);
      return o;
    }
    default: return nullptr;
  }
}

namespace {

Object stringsObject(const std::map<std::string, std::string>& m) {
  Object o;
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

Object githubContext(const JobOrder& order, const Paths& paths) {
  // A github entry that is not an object starts the context empty.
  Object g = order.github.is_object() ? jsonToValue(order.github).asObject() : Object{};
  // workspace, job and run_attempt are always set from the order; run_id and run_number only when
  // the github object lacks them.
  g["workspace"] = paths.workspace;
  g["job"] = order.jobId;
  g["run_attempt"] = std::to_string(order.attempt);
  if (!g.count("run_id")) g["run_id"] = order.runId;
  if (!g.count("run_number")) g["run_number"] = std::to_string(order.runNumber);
  // Dispatch inputs are also read as github.event.inputs.
  Object event = g.count("event") && g["event"].isObject() ? g["event"].asObject() : Object{};
  if (!event.count("inputs") && order.inputs.is_object() && !order.inputs.empty())
    event["inputs"] = jsonToValue(order.inputs);
  g["event"] = event;
  return g;
}

// Keyed by step id; each entry carries outputs, outcome and conclusion.
Object stepsContext(const JobState& state) {
  Object o;
  for (const auto& [id, st] : state.steps)
    o[id] = Object{{"outputs", stringsObject(st.outputs)},
                   {"outcome", st.outcome},
                   {"conclusion", st.conclusion}};
  return o;
}

}  // namespace

Object buildContext(const JobOrder& order, const JobState& state, const Env& env,
                    const Paths& paths, const std::string& runnerName) {
  Object c;
  c["github"] = githubContext(order, paths);
  c["env"] = stringsObject(env);
  c["secrets"] = stringsObject(order.secrets);
  c["inputs"] = order.inputs.is_object() ? jsonToValue(order.inputs) : Value(Object{});
  c["needs"] = order.needs.is_object() ? jsonToValue(order.needs) : Value(Object{});
  c["strategy"] = order.strategy.is_object() ? jsonToValue(order.strategy) : Value(Object{});
  // The matrix comes from the plan's "matrix" key, or is an empty object when the plan has none.
  auto matrix = order.plan.find("matrix");
  c["matrix"] = matrix != order.plan.end() ? jsonToValue(*matrix) : Value(Object{});
  c["steps"] = stepsContext(state);
  c["job"] = Object{{"status", state.status}};
  c["runner"] = Object{{"os", "Linux"}, {"arch", "X64"}, {"name", runnerName},
                       {"temp", paths.temp}, {"tool_cache", paths.toolCache}};
  c["vars"] = Object{};
  c["__job_status"] = state.status;
  c["__workspace"] = paths.workspace;
  return c;
}

bool hasStatusFunction(std::string_view cond) {
  // String literals may name the functions without calling them.
  static const RE2 literal("'(?:[^']|'')*'");
  static const RE2 call("(?i)\\b(success|failure|always|cancelled)\\s*\\(");
  std::string text(cond);
  RE2::GlobalReplace(&text, literal, "''");
  return RE2::PartialMatch(text, call);
}

Expected<bool> evaluateCondition(const std::string& raw, const Object& ctx) {
  std::string cond(trimSpace(raw));
  // Strips only when the whole condition is one ${{ }}: "${{ a }}" becomes "a", but "${{ a }} &&
  // ${{ b }}" is left as is because a second "${{" follows.
  if (cond.rfind("${{", 0) == 0 && cond.size() >= 5 &&
      cond.compare(cond.size() - 2, 2, "}}") == 0 &&
      cond.find("${{", 3) == std::string::npos)
    cond = std::string(trimSpace(std::string_view(cond).substr(3, cond.size() - 5)));
  if (cond.empty()) cond = "success()";
  // "github.ref == 'main'" becomes "success() && (github.ref == 'main')", so the step is skipped
  // once the job has failed.
  if (!hasStatusFunction(cond)) cond = "success() && (" + cond + ")";
  Expected<Value> v = expressions::Evaluate(cond, ctx);
  NIMB_TRY(v);
  return expressions::Truthy(*v);
}

}  // namespace nimb::runner
