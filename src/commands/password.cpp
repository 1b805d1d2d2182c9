#include <istream>

#include "commands/auth.h"
#include "support/terminal.h"

namespace nimb {

Result<std::string> readPassword(Cli& c, std::string_view prompt) {
  *c.err << prompt << std::flush;
  if (c.in == &std::cin && isTerminal(STDIN_FILENO)) {
    Result<std::string> r = readHidden(*c.in, STDIN_FILENO);
    *c.err << '\n' << std::flush;
    if (!r.ok()) return wrap("read password", r.error());
    return r;
  }
  std::string line;
  bool gotLine = static_cast<bool>(std::getline(*c.in, line));
  if (line.empty() && !gotLine) {
    // End the prompt's line so that the error starts a line of its own.
    *c.err << '\n' << std::flush;
    return wrap("read password", errorf("EOF"));
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  return line;
}

}  // namespace nimb
