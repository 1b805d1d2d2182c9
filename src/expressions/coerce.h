#pragma once
// Comparison with coercion, shared by the operators and contains().

#include <string_view>

#include "expressions/expressions.h"

namespace nimb::expressions {

// A string's numeric reading for comparisons; NaN when it has none.
double parseNumberValue(std::string_view text);
// The decimal reading of parseNumberValue, when the text is one.
std::optional<double> parseDecimal(std::string_view text);

// Brings two values to a common kind where the language allows it.
void coerceForCompare(Value& a, Value& b);
bool equalValues(Value a, Value b);
// op is one of < > <= >=.
bool compareValues(std::string_view op, Value a, Value b);

}  // namespace nimb::expressions
