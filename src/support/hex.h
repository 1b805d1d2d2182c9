#pragma once
// Bytes as lower-case hexadecimal text and back.

#include <string>
#include <string_view>

namespace nimb {

std::string toHex(std::string_view bytes);
// "" when hex is not an even number of lower-case hexadecimal digits.
std::string fromHex(std::string_view hex);

}  // namespace nimb
