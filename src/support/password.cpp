#include <unistd.h>

#include <iostream>

#include "support/password.h"
#include "support/terminal.h"

namespace nimb {

Expected<std::string> readPassword(std::istream& in, std::ostream& err,
                                 std::string_view prompt) {
  err << prompt << std::flush;
  if (&in == &std::cin && isTerminal(STDIN_FILENO)) {
    Expected<std::string> r = readHidden(in, STDIN_FILENO);
    err << '\n' << std::flush;
    if (!r.ok()) return wrap("read password", r.error());
    return r;
  }
  std::string line;
  bool gotLine = static_cast<bool>(std::getline(in, line));
  if (line.empty() && !gotLine) {
    // End the prompt's line so that the error starts a line of its own.
    err << '\n' << std::flush;
    return wrap("read password", errorf("EOF"));
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  return line;
}

}  // namespace nimb
