#pragma once
// Standard output and standard error of a command, escaped where they are
// terminals: text a server sent cannot drive the terminal. Through a pipe or
// into a file, output stays byte for byte what the command wrote.

#include <ostream>

#include "shell/cli.h"
#include "support/terminal_text.h"

namespace nimb {

class TerminalOutput {
 public:
  // Points c.out and c.err at escaping streams for each of them that is a
  // terminal, and c.term at the unescaped standard error when it is one.
  // Lives as long as c is used.
  explicit TerminalOutput(Cli& c);
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

 private:
  EscapingBuf outBuf_;
  EscapingBuf errBuf_;
  std::ostream out_;
  std::ostream err_;
};

}  // namespace nimb
