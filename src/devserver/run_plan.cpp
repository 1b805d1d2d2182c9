/*
 * Interns compiled plans so that equal plans share one read-only copy. intern hashes the plan's
 * dumped JSON text and scans that hash's bucket for a live entry with identical text. On a miss it
 * stores a new shared copy that the pool watches only weakly. Dead entries are dropped when a scan
 * meets them, and all of them are swept once the map reaches sweepAt_.
 */
#include "devserver/run_plan.h"

#include <algorithm>
#include <functional>
#include <string>

namespace nimb::devserver {

const nlohmann::ordered_json& RunPlan::get() const {
  static const nlohmann::ordered_json kNone;
  return p_ ? *p_ : kNone;
}

RunPlan PlanPool::intern(nlohmann::ordered_json plan) {
  std::string text = plan.dump();
  size_t h = std::hash<std::string>{}(text);
  auto [first, last] = byHash_.equal_range(h);
  // The iterator only advances on a live mismatch, because erase already returns the next entry.
  for (auto it = first; it != last;) {
    std::shared_ptr<const nlohmann::ordered_json> held = it->second.lock();
    if (!held) {
      it = byHash_.erase(it);  // no run holds it any more
      continue;
    }
    // The text, not JSON equality: that takes 1 and 1.0 as equal.
    if (held->dump() == text) return RunPlan(std::move(held));
    ++it;
  }
  auto p = std::make_shared<const nlohmann::ordered_json>(std::move(plan));
  byHash_.emplace(h, p);
  if (byHash_.size() >= sweepAt_) {
    std::erase_if(byHash_, [](const auto& e) { return e.second.expired(); });
    // The next sweep waits for twice the live count, with a floor of 16. For example, 20 live
    // plans after a sweep put the next sweep at 40 entries.
    sweepAt_ = std::max<size_t>(16, 2 * byHash_.size());
  }
  return RunPlan(std::move(p));
}

}  // namespace nimb::devserver
