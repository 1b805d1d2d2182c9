#pragma once

namespace nimb::version {
// The build's version string: "dev" unless the build sets another value.
extern const char* const Version;
}
