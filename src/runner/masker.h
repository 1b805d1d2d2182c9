#pragma once
// Replaces secret and masked values with "***" in log text. Values are
// registered for the whole job; each line of a multi-line value is masked
// on its own, since logs are handled line by line.

#include <string>
#include <string_view>
#include <vector>

namespace nimb::runner {

class Masker {
 public:
  void add(std::string_view value);
  std::string mask(std::string_view text) const;
  // How many leading bytes of text can be written now: a tail that could be
  // the start of a value is held back until more text shows what it is.
  size_t safeLength(std::string_view text) const;
  bool empty() const { return values_.empty(); }

 private:
  std::vector<std::string> values_;  // longest first, so a longer value wins
};

}  // namespace nimb::runner
