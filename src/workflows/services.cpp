#include "workflows/model.h"

namespace nimb::workflows {

nimb::Status validateService(const std::string&, const Any&) { return Status(); }
void serviceWarnings(diagnostics&, const std::string&, const Any&) {}
ServicePlan compileService(diagnostics&, const std::string&, const std::string& name, const Any&) {
  ServicePlan p;
  p.Name = name;
  return p;
}
std::vector<std::string> compileServicePorts(diagnostics&, const std::string&, const Any&) { return {}; }
std::optional<RegistryCredentials> compileCredentials(diagnostics&, const std::string&, const Any&) {
  return std::nullopt;
}
std::vector<std::string> shellWords(std::string_view) { return {}; }

}  // namespace nimb::workflows
