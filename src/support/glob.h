#pragma once
// File-system globbing: `*` and `?` within one path element, `[...]`
// classes (`[!...]` or `[^...]` negated), `{a,b}` alternatives, `**` as a
// whole element for any number of directories (none included), `\` to take
// the next character literally. `*` also matches names that start with a dot.

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace nimb {

// The files and directories matching pattern (cleaned first, cleanPath). Each match is
// the pattern's fixed leading directories joined with the matched rest, so
// a relative pattern gives relative matches without a "./" in front. Links
// to directories are followed (never round a cycle); directories that
// cannot be read are passed over. Fails with "syntax error in pattern" on a
// malformed pattern. Matches come in no particular order.
Expected<std::vector<std::string>> glob(std::string_view pattern);

// As glob, for a relative pattern under the directory dir, which is taken
// literally even when it holds pattern characters. Matches are
// dir + "/" + the matched rest.
Expected<std::vector<std::string>> globIn(const std::string& dir, std::string_view pattern);

// Whether the single path element name matches pattern.
Expected<bool> matchName(std::string_view pattern, std::string_view name);

}  // namespace nimb
