#pragma once
// A run's compiled plan. It never changes once the run is made, and the
// runs of one workflow version have the same plan, so runs share one
// read-only copy: a long history of runs holds each plan once, not once per
// run.

#include <cstddef>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

namespace nimb::devserver {

class RunPlan {
 public:
  RunPlan() = default;
  // A plan of its own, not shared (tests, one-off plans).
  explicit RunPlan(nlohmann::ordered_json plan)
      : p_(std::make_shared<const nlohmann::ordered_json>(std::move(plan))) {}

  // Null JSON when the run has no plan.
  const nlohmann::ordered_json& get() const;
  // Whether two runs hold the very same copy.
  bool sameCopy(const RunPlan& o) const { return p_ && p_ == o.p_; }

 private:
  friend class PlanPool;
  explicit RunPlan(std::shared_ptr<const nlohmann::ordered_json> p) : p_(std::move(p)) {}
  std::shared_ptr<const nlohmann::ordered_json> p_;
};

// Hands out one shared copy per distinct plan while any run holds it.
class PlanPool {
 public:
  RunPlan intern(nlohmann::ordered_json plan);
  // Entries, including plans no run holds any more that are not swept yet.
  size_t entries() const { return byHash_.size(); }

 private:
  // By the hash of the plan's JSON text; a hit is compared in full.
  std::multimap<size_t, std::weak_ptr<const nlohmann::ordered_json>> byHash_;
  // Plans no run holds are swept when the pool reaches this size, so that
  // it stays within twice the plans in use.
  size_t sweepAt_ = 16;
};

}  // namespace nimb::devserver
