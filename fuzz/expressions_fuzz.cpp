// Feeds arbitrary bytes to the expression entry points: they must return a
// value or an error, never crash, hang or grow without bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expressions/expressions.h"

using nimb::expressions::Array;
using nimb::expressions::Object;
using nimb::expressions::Value;

namespace {

const Object& fuzzContext() {
  static const Object ctx{
      {"matrix", Object{{"os", "linux"}, {"node", 18}, {"list", Array{1, "a", true}}}},
      {"obj", Object{{"a", Object{{"b", Array{Object{{"c", 1}}, 2}}}}, {"s", "0x1F"}}},
      {"arr", Array{Array{1, 2}, Array{3}, Object{{"k", "v"}}}},
      {"__job_status", "success"},
  };
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)nimb::expressions::Validate(text);
  nimb::Expected<Value> v = nimb::expressions::Evaluate(text, fuzzContext());
  if (v.ok()) {
    (void)nimb::expressions::Stringify(*v);
    (void)nimb::expressions::Truthy(*v);
  }
  (void)nimb::expressions::Interpolate(std::string(text), fuzzContext());
  return 0;
}
