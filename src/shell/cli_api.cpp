// Kept apart from cli.cpp so that programs which never talk to the control
// plane do not link the REST client.
#include "shell/cli.h"

namespace nimb {

Client Cli::api() const { return Client(server, token); }

}  // namespace nimb
