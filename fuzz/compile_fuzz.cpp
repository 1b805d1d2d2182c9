// Feeds arbitrary documents to the whole compile: every input gives a result
// whose plan serialises, never a crash, hang or unbounded growth.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workflows/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nimb::workflows;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Compiler c;
  c.DefaultImage = "debian:12";
  c.LabelImages = {{"ubuntu-latest", "ubuntu:24.04"}};
  Result r = Compile(text, c);
  // The reader takes only valid UTF-8, so the plan must serialise strictly.
  if (r.Plan) (void)planToJSON(*r.Plan).dump();
  for (const Diagnostic& d : r.Diagnostics) (void)diagnosticToJSON(d);
  return 0;
}
