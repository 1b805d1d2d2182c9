#pragma once
// The runner's credential, kept in its work folder so that a restart needs
// no new join token. The folder is 0700 and the file 0600: the credential
// opens the runner routes of the control plane to whoever reads it.

#include <optional>
#include <string>

#include "support/error.h"

namespace nimb::runner::agent {

struct Credential {
  std::string controlUrl;
  std::string runnerId;
  std::string name;
  std::string secret;  // "nimbr_..."
};

inline constexpr const char* kCredentialFile = "runner.json";

// Creates the folder (and missing parents) as 0700, or narrows an existing
// one the process owns to 0700. A symbolic link or a folder of another user
// is refused.
Status ensurePrivateDir(const std::string& dir);

// nullopt when the folder holds no credential file. A file that others may
// read, that is not a regular file, or that does not decode is an error.
Expected<std::optional<Credential>> loadCredential(const std::string& workDir);

// Written whole (temporary file, then rename) with mode 0600.
Status saveCredential(const std::string& workDir, const Credential& c);

// A missing file is no error.
Status removeCredential(const std::string& workDir);

}  // namespace nimb::runner::agent
