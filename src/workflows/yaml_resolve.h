#pragma once
// Scalar resolution of the YAML 1.2 core schema, shared by the reader and
// the typed decoders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimb::workflows::yaml {

// The tag of a plain, untagged scalar: "!!null", "!!bool", "!!int",
// "!!float" or "!!str".
std::string resolvePlain(std::string_view s);

std::optional<bool> parseBool(std::string_view s);
// Decimal with optional sign, 0x hexadecimal, 0o octal; nullopt when the
// text is no integer or does not fit 64 bits.
std::optional<int64_t> parseInt(std::string_view s);
// Decimal floats with optional exponent, .inf, -.inf, .nan; integers too.
std::optional<double> parseFloat(std::string_view s);
bool isNullText(std::string_view s);

}  // namespace nimb::workflows::yaml
