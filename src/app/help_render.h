#pragma once
// Texts made from the command table: the per-command help, the man page's
// command sections and the completion scripts' data.

#include <string>

#include "app/help_table.h"

namespace nimb::help {

// What `nimb <command> --help` prints.
std::string familyHelp(const Family& f);
// The roff source of the man page's COMMANDS sections.
std::string manCommands();
// Shell array definitions read by both completion scripts (the syntax is
// common to bash and zsh).
std::string completionData();

}  // namespace nimb::help
