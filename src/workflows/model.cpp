#include "workflows/model.h"

namespace nimb::workflows {

void diagnostics::add(std::string level, std::string code, std::string path, std::string message) {
  list.push_back({std::move(level), std::move(code), std::move(path), std::move(message)});
}
void diagnostics::errorf(std::string code, std::string path, std::string message) {
  add("error", std::move(code), std::move(path), std::move(message));
}
void diagnostics::warnf(std::string code, std::string path, std::string message) {
  add("warning", std::move(code), std::move(path), std::move(message));
}
void diagnostics::info(std::string code, std::string path, std::string message) {
  add("info", std::move(code), std::move(path), std::move(message));
}
bool diagnostics::hasErrors() const {
  for (const Diagnostic& d : list)
    if (d.Level == "error") return true;
  return false;
}

nimb::Status Triggers::UnmarshalYAML(const yaml::Node&) { return errorf("not built yet"); }
nimb::Status StringList::UnmarshalYAML(const yaml::Node&) { return errorf("not built yet"); }
nimb::Status Split::UnmarshalYAML(const yaml::Node&) { return errorf("not built yet"); }
nimb::Result<Workflow> decodeWorkflow(std::string_view) { return errorf("not built yet"); }
nimb::Result<std::vector<std::string>> topLevelKeys(std::string_view) { return errorf("not built yet"); }
std::string asString(const Any&) { return ""; }
std::optional<StringMap> stringMap(const AnyMap&) { return std::nullopt; }
std::vector<std::string> sortedKeysAny(const AnyMap& m) { return sortedKeys(m); }
nlohmann::ordered_json anyToJSON(const Any&) { return nullptr; }
nlohmann::ordered_json planToJSON(const Plan&) { return nullptr; }
nlohmann::ordered_json jobPlanToJSON(const JobPlan&) { return nullptr; }
nlohmann::ordered_json stepPlanToJSON(const StepPlan&) { return nullptr; }
nlohmann::ordered_json servicePlanToJSON(const ServicePlan&) { return nullptr; }
nlohmann::ordered_json diagnosticToJSON(const Diagnostic&) { return nullptr; }

}  // namespace nimb::workflows
