/*
 * Keeps a job-wide list of values to hide and replaces each one found in text with "***". `add`
 * splits a value into lines and keeps the list longest first. `mask` scans the text left to right.
 * `safeLength` tells a streaming writer how much it may emit now.
 */
#include "runner/masker.h"

#include <algorithm>

namespace nimb::runner {

void Masker::add(std::string_view value) {
  size_t start = 0;
  // The `<=` reads a last line that has no newline; for "a\nb\n" the trailing empty piece is
  // dropped.
  while (start <= value.size()) {
    size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view line = value.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && std::find(values_.begin(), values_.end(), line) == values_.end())
      values_.emplace_back(line);
    start = end + 1;
  }
  std::stable_sort(values_.begin(), values_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Masker::mask(std::string_view text) const {
  if (values_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool hit = false;
    for (const std::string& v : values_) {
      if (text.compare(i, v.size(), v) == 0) {
        out += "***";
        i += v.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  return out;
}

size_t Masker::safeLength(std::string_view text) const {
  size_t keep = text.size();
  for (const std::string& v : values_) {
    // Stored values are never empty, so `size() - 1` cannot wrap; a full match is left for `mask`.
    size_t longest = std::min(v.size() - 1, text.size());
    for (size_t n = longest; n > 0; n--) {
      if (text.substr(text.size() - n) == std::string_view(v).substr(0, n)) {
        keep = std::min(keep, text.size() - n);
        break;
      }
    }
  }
  return keep;
}

}  // namespace nimb::runner
