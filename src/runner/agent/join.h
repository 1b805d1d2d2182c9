#pragma once
// Becoming a runner of the control plane: the credential in the work folder,
// or a join with the one-time token that yields one.

#include <ostream>
#include <string>
#include <vector>

#include "runner/agent/control_plane.h"
#include "runner/agent/credential.h"
#include "runner/agent/host_figures.h"
#include "runner/agent/options.h"

namespace nimb::runner::agent {

// self-hosted, the OS and the architecture, then the given labels; the
// first spelling of a label wins when two differ only in case.
std::vector<std::string> effectiveLabels(const std::vector<std::string>& given,
                                         const HostFigures& host);

// The work folder's credential when it has one for this control plane, else
// a join with the token; the new credential is saved before it is used.
Expected<Credential> obtainCredential(const Context& ctx, const AgentOptions& o,
                                    const HostFigures& host, std::ostream& out);

}  // namespace nimb::runner::agent
