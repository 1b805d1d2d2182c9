#pragma once
// The built-in functions.

#include <string>
#include <string_view>

#include "expressions/nodes.h"

namespace nimb::expressions {

// Runs the function named (in any case) with its evaluated arguments.
Expected<Value> call(std::string_view name, Array args, evalState& st);

// Replaces {N} placeholders with the text of args[N]; {{ and }} escape.
Expected<std::string> formatString(std::string_view format, const Array& args,
                                 evalState& st);

// JSON text with two-space indentation, sorted keys, no HTML escaping;
// fails once the text grows past limit bytes.
Expected<std::string> toJSON(const Value& v, size_t limit);
Expected<Value> fromJSON(std::string_view text);

// The SHA-256 over the digests of the regular files the patterns match
// under workspace, in path order.
Expected<Value> hashFilesFunc(const std::string& workspace, const Array& args);

}  // namespace nimb::expressions
