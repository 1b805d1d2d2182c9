#pragma once
// The rules for artifact names and cache keys: both end up as names of
// stored things, so nothing in them may reach another folder.

#include <string_view>

#include "support/error.h"

namespace nimb::runner::agent {

// 1 to 255 bytes; no "/", "\", NUL or other control character; not "." or "..".
Status checkArtifactName(std::string_view name);
// 1 to 512 bytes; no comma or control character.
Status checkCacheKey(std::string_view key);

}  // namespace nimb::runner::agent
