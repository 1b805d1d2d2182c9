#include "devserver/signin_throttle.h"

#include <algorithm>

namespace nimb::devserver {

long long SignInThrottle::waitSeconds(const std::string& key, Time now) const {
  auto it = keys_.find(key);
  if (it == keys_.end() || it->second.until <= now) return 0;
  auto left = std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
  return std::max<long long>(1, left.count());
}

void SignInThrottle::failed(const std::string& key, Time now) {
  if (keys_.size() >= kMaxKeys && !keys_.count(key)) prune(now);
  Entry& e = keys_[key];
  e.failures++;
  if (e.failures < kFreeFailures) return;
  int doublings = std::min(e.failures - kFreeFailures, 20);
  auto delay = std::min<std::chrono::seconds>(
      std::chrono::seconds(1LL << doublings), kMaxDelay);
  e.until = now + delay;
}

void SignInThrottle::succeeded(const std::string& key) { keys_.erase(key); }

// Keys whose wait is over go first; if that is not enough, all of them, so
// a flood of made-up e-mails cannot grow the table without end.
void SignInThrottle::prune(Time now) {
  std::erase_if(keys_, [&](const auto& kv) { return kv.second.until <= now; });
  if (keys_.size() >= kMaxKeys) keys_.clear();
}

}  // namespace nimb::devserver
