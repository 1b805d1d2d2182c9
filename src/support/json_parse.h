#pragma once
// JSON text from outside the program (answers, request bodies, options)
// parsed with a bound on nesting: values are copied and destroyed
// recursively, so an unbounded depth would overflow the stack, and a text of
// nothing but "[" would cost many times its size before failing.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace nimb {

// Arrays and objects nested inside each other, the outermost counting 1.
constexpr size_t kMaxJSONNesting = 512;

// The value of text, or an error: malformed text (nlohmann's message without
// its bracketed identifier), nesting deeper than maxDepth, or memory running
// out while building the value.
Expected<nlohmann::json> parseJSON(std::string_view text,
                                 size_t maxDepth = kMaxJSONNesting);

// True when the brackets of text, counted outside strings, nest deeper than
// maxDepth. Reads the text once and allocates nothing.
bool nestsDeeperThan(std::string_view text, size_t maxDepth);

// The text under key, or "" when value is not an object or holds no text
// there: for optional fields of bodies and answers read leniently.
std::string textAt(const nlohmann::json& value, const char* key);

// An nlohmann exception text without its "[json.exception...] " prefix.
std::string plainJSONMessage(const char* what);

}  // namespace nimb
