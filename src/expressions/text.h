#pragma once
// Text helpers of the expression language: Unicode white space and case,
// float reading and writing.

#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"  // trimSpace: Unicode white space

namespace nimb::expressions {

// Unicode lower case (toLower in support/text.h is ASCII only); bytes that
// are not valid UTF-8 are kept.
std::string unicodeLower(std::string_view s);
// Simple Unicode case folding, the form texts are compared in regardless
// of case; bytes that are not valid UTF-8 are kept.
std::string foldCase(std::string_view s);
// Equality under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

// Reads the whole of s as a floating-point number: an optional sign, then a
// decimal (digits, a point, an exponent), a hexadecimal float with a binary
// exponent, or inf/infinity/nan in any case. nullopt when s is not one, or
// when it overflows the float range.
std::optional<double> readFloat(std::string_view s);

// Fixed-point with the fewest digits that read back as f; "NaN", "+Inf",
// "-Inf"; negative zero as "-0".
std::string formatFloat(double f);

}  // namespace nimb::expressions
