#pragma once
// The password prompt.

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb {

// Writes the prompt to err and reads one line from in: from the terminal
// without echo when in is standard input and that is a terminal, else as it
// comes with the line ending removed.
Expected<std::string> readPassword(std::istream& in, std::ostream& err,
                                 std::string_view prompt);

}  // namespace nimb
