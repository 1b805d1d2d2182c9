#pragma once
// Glob patterns translated to regular expressions (RE2 matches in linear
// time, so no pattern can make matching blow up).

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "support/error.h"

namespace nimb::globimpl {

struct compiledPattern {
  std::unique_ptr<RE2> re;  // matches a whole path relative to the walk root
  // How many levels below the root a match can lie; 0 for no bound.
  size_t maxDepth = 0;
};

// pattern is relative and cleaned; element separators are '/'.
Expected<compiledPattern> compilePattern(std::string_view pattern);

// True when the element holds a character with a meaning to patterns.
bool hasMeta(std::string_view element);

Error syntaxError();

// The name as the patterns match it: valid UTF-8 as it is, each other byte
// as a private-use character of its own, so every name can match.
std::string matchable(std::string_view name);

}  // namespace nimb::globimpl
