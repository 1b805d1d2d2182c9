#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workflows/model.h"
#include "workflows/yaml.h"

// Any input: the reader and the record decoding either succeed or give an
// error; with a decoded workflow, matrices and services run too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nimb::workflows;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = yaml::parse(text);
  if (doc.ok()) (void)yaml::toValue(doc->root());
  auto w = decodeWorkflow(text);
  if (!w.ok()) return 0;
  for (const auto& [id, job] : w->Jobs) {
    if (!job) continue;
    (void)expandMatrix(*job);
    diagnostics d;
    for (const auto& [name, svc] : job->Services) {
      if (validateService(name, svc).ok()) {
        serviceWarnings(d, "p", svc);
        (void)servicePlanToJSON(compileService(d, "p", name, svc)).dump();
      }
    }
  }
  return 0;
}
