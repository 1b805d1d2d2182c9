#pragma once
// The few terminal operations the program needs: the is-terminal test and
// reading a secret without echo.

#include <unistd.h>

#include <iostream>
#include <string>

#include "support/error.h"

namespace nimb {

bool isTerminal(int fd);

// Reads one line from in with the terminal behind fd not echoing; the line
// comes back without its line ending. Echo is restored afterwards, also when
// an interrupt or termination signal arrives while waiting. A terminal at
// its end with nothing typed gives the error "EOF".
Expected<std::string> readHidden(std::istream& in = std::cin,
                               int fd = STDIN_FILENO);

}  // namespace nimb
