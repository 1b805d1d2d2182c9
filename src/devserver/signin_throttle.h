#pragma once
// Slows password guessing: after a few failed sign-ins for one e-mail or
// from one address, further attempts are refused for a while that doubles
// with each failure. Time comes from the caller, so tests use a fake clock.

#include <chrono>
#include <map>
#include <string>

namespace nimb::devserver {

class SignInThrottle {
 public:
  using Time = std::chrono::system_clock::time_point;

  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kMaxDelay{15 * 60};
  static constexpr size_t kMaxKeys = 10000;

  // Seconds the key must still wait before an attempt is heard; 0: go on.
  long long waitSeconds(const std::string& key, Time now) const;
  void failed(const std::string& key, Time now);
  void succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    Time until{};
  };
  void prune(Time now);
  std::map<std::string, Entry> keys_;
};

}  // namespace nimb::devserver
