/*
 * Converts the isolation mode and the remote-actions mode between their enum values and option
 * text. Parsing accepts only the exact lower-case names and otherwise returns an error that lists
 * them.
 */
#include "runner/executor.h"

namespace nimb::runner {

const char* isolationName(Isolation i) {
  switch (i) {
    case Isolation::Host: return "host";
    case Isolation::Docker: return "docker";
    case Isolation::Podman: return "podman";
  }
  // Reached only for a value outside the enumerators; it reports the host mode.
  return "host";
}

Expected<Isolation> parseIsolation(std::string_view text) {
  if (text == "host") return Isolation::Host;
  if (text == "docker") return Isolation::Docker;
  if (text == "podman") return Isolation::Podman;
  return errorf("unknown isolation \"{}\" (want host, docker or podman)", text);
}

Expected<RemoteActions> parseRemoteActions(std::string_view text) {
  if (text == "fail") return RemoteActions::Fail;
  if (text == "skip") return RemoteActions::Skip;
  return errorf("unknown remote-actions mode \"{}\" (want fail or skip)", text);
}

}  // namespace nimb::runner
