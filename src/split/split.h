#pragma once
// Shard assignment of the split advisor: a path goes to the shard its
// 32-bit FNV-1a hash picks, so the answer is the same everywhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimb {

uint32_t fnv1a32(std::string_view s);

// The match with root + "/" taken off its front when it starts so.
std::string_view relativeTo(std::string_view match, std::string_view root);

// The relative paths of the matches per shard (index 0 is shard 1), each
// bucket in byte order.
std::vector<std::vector<std::string>> assignShards(const std::vector<std::string>& matches,
                                                   std::string_view root, uint32_t shards);

}  // namespace nimb
