#pragma once
// Identifiers and digests of the fleet's records.

#include <string>
#include <string_view>

namespace nimb::devserver {

// A random UUID (version 4) in its text form.
std::string newFleetID();
// Lower-case hexadecimal SHA-256 of the bytes.
std::string fleetDigest(std::string_view bytes);

}  // namespace nimb::devserver
