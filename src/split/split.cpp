/*
 * Assigns paths to shards by hashing each path's root-relative form with 32-bit FNV-1a and taking
 * the remainder by the shard count, so a path's shard depends only on its text and that count.
 */
#include "split/split.h"

#include <algorithm>

namespace nimb {

uint32_t fnv1a32(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string_view relativeTo(std::string_view match, std::string_view root) {
  // The '/' check stops root "src" from trimming "srcx/y".
  if (match.size() > root.size() && match.starts_with(root) && match[root.size()] == '/')
    match.remove_prefix(root.size() + 1);
  return match;
}

std::vector<std::vector<std::string>> assignShards(const std::vector<std::string>& matches,
                                                   std::string_view root, uint32_t shards) {
  std::vector<std::vector<std::string>> buckets(shards);
  for (const std::string& m : matches) {
    std::string_view rel = relativeTo(m, root);
    // The bucket index is 0-based; the shard number is index + 1.
    buckets[fnv1a32(rel) % shards].emplace_back(rel);
  }
  for (auto& b : buckets) std::sort(b.begin(), b.end());
  return buckets;
}

}  // namespace nimb
