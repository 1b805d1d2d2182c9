/*
 * Keeps the runner's credential as a JSON file in the work folder and prepares that folder.
 * ensurePrivateDir must run before saveCredential, since it creates the folder through the
 * recursive makeDir and then vets it with lstat. loadCredential tells a missing file (nullopt)
 * from a damaged one (error).
 */
#include "runner/agent/credential.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "runner/agent/private_file.h"
#include "support/oserror.h"

namespace nimb::runner::agent {

namespace {

constexpr size_t kMaxCredentialFile = 64 * 1024;

std::string credentialPath(const std::string& workDir) {
  return workDir + "/" + kCredentialFile;
}

Status makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return Status();
  // EEXIST is accepted whatever the path is; the lstat in ensurePrivateDir is what rejects a file
  // or link there.
  if (errno == EEXIST) return Status();
  if (errno != ENOENT) return osError("mkdir", dir, errno);
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return osError("mkdir", dir, ENOENT);
  // Missing parents are created 0700 as well: nothing else goes there.
  NIMB_TRY(makeDir(dir.substr(0, slash)));
  // E.g. for "/tmp/x/a/b" with only /tmp/x present, the recursion creates /tmp/x/a and this retry
  // creates b.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return osError("mkdir", dir, errno);
  }
  return Status();
}

}  // namespace

Status ensurePrivateDir(const std::string& dir) {
  NIMB_TRY(makeDir(dir));
  struct stat st {};
  // lstat, not stat, so a link to a folder fails S_ISDIR below.
  if (::lstat(dir.c_str(), &st) != 0) return osError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return errorf("{} is not a folder", dir);
  if (st.st_uid != ::geteuid()) {
    return errorf("{} belongs to another user", dir);
  }
  // 07777 also counts setuid, setgid and sticky bits; chmod runs only when the mode is not exactly
  // 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return osError("chmod", dir, errno);
  }
  return Status();
}

Expected<std::optional<Credential>> loadCredential(const std::string& workDir) {
  std::string path = credentialPath(workDir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Credential>();
    return osError("stat", path, errno);
  }
  Expected<std::string> text = readPrivateFile(path, kMaxCredentialFile);
  NIMB_TRY(text);
  // Bad JSON parses to a discarded value, which is not an object, so every field fails and the
  // file is called damaged.
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  Credential c;
  auto field = [&](const char* key, std::string& out) {
    if (!j.is_object()) return false;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // control_url may be empty; runner_id and credential must be non-empty strings; name below is
  // optional.
  if (!field("control_url", c.controlUrl) || !field("runner_id", c.runnerId) ||
      !field("credential", c.secret) || c.secret.empty() ||
      c.runnerId.empty()) {
    return errorf("{} is damaged; remove it and join again with a new token",
                  path);
  }
  field("name", c.name);
  return std::optional<Credential>(std::move(c));
}

Status saveCredential(const std::string& workDir, const Credential& c) {
  nlohmann::json j = {{"control_url", c.controlUrl},
                      {"runner_id", c.runnerId},
                      {"name", c.name},
                      {"credential", c.secret}};
  return writePrivateFile(
      credentialPath(workDir),
      j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Status removeCredential(const std::string& workDir) {
  std::string path = credentialPath(workDir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return osError("remove", path, errno);
  }
  return Status();
}

}  // namespace nimb::runner::agent
