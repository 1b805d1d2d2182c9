#pragma once
// Rules for the `uses` reference of a step: which actions the runners
// implement natively, how a reference is classified, and the form checks of
// local and remote references. Nothing here resolves or downloads an action.

#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb::actions {

// The class of a `uses` reference.
enum Kind {
  KindInvalid,  // blank
  KindNative,   // implemented by the runners themselves
  KindLocal,    // a path inside the repository, "./..."
  KindRemote,   // owner/repo[/path]@ref
  KindDocker,   // "docker://image"
};

// A parsed remote reference; Path is empty for an action at the root.
struct RemoteRef {
  std::string Owner;
  std::string Repo;
  std::string Path;
  std::string Ref;
};

Kind Classify(std::string_view uses);

// True when name (without a ref) is a native action, compared in lower case.
bool IsNative(std::string_view name);

// An error whose text is the finding's message, or success.
Status ValidLocal(std::string_view uses);

Expected<RemoteRef> ParseRemote(std::string_view uses);

}  // namespace nimb::actions
