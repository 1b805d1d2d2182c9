#include "shell/terminal_output.h"

#include <iostream>

#include "support/terminal.h"

namespace nimb {

TerminalOutput::TerminalOutput(Cli& c)
    : outBuf_(std::cout.rdbuf()),
      errBuf_(std::cerr.rdbuf()),
      out_(&outBuf_),
      err_(&errBuf_) {
  // Standard error is written at once, as std::cerr would be.
  err_.setf(std::ios::unitbuf);
  if (isTerminal(STDOUT_FILENO)) c.out = &out_;
  if (isTerminal(STDERR_FILENO)) {
    c.err = &err_;
    c.term = &std::cerr;
  }
}

}  // namespace nimb
