#pragma once
// Writing a whole buffer to a file descriptor.

#include <string_view>

#include "support/error.h"

namespace nimb {

// Writes every byte, going on after short and interrupted writes; an error
// names path.
Status writeAll(int fd, std::string_view bytes, std::string_view path);

}  // namespace nimb
