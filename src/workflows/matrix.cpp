#include "workflows/model.h"

namespace nimb::workflows {

nimb::Result<std::vector<std::optional<Combination>>> expandMatrix(const Job&) {
  return std::vector<std::optional<Combination>>{std::nullopt};
}
bool matchesSubset(const Combination&, const AnyMap&) { return false; }
bool matchesDimensions(const Combination&, const AnyMap&, const std::set<std::string>&) { return false; }

}  // namespace nimb::workflows
