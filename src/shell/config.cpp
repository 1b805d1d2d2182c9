#include "shell/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/oserror.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "support/env.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;

// A configuration file is a few hundred bytes; anything far larger is not
// one of ours and is treated like a damaged file.
constexpr off_t kMaxConfigBytes = 1 << 20;

std::string* field(ConfigFile& c, std::string_view key) {
  if (equalFoldAscii(key, "server")) return &c.server;
  if (equalFoldAscii(key, "token")) return &c.token;
  if (equalFoldAscii(key, "token_id")) return &c.tokenId;
  if (equalFoldAscii(key, "project")) return &c.project;
  return nullptr;
}

// The whole file when it is a regular file of sane size; nullopt when it is
// missing, not a regular file or too large (read like a damaged file); an
// error when it is there but cannot be read. Opening without blocking keeps
// a FIFO planted at the path from hanging the start.
Expected<std::optional<std::string>> readSmallFile(const std::string& path) {
  using Text = std::optional<std::string>;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return Text();
    return osError("read", path, errno);
  }
  struct stat st;
  Expected<Text> data = Text();
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= kMaxConfigBytes) {
    std::string buf;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      if (buf.size() > static_cast<size_t>(kMaxConfigBytes)) break;
    }
    if (n == 0) data = Text(std::move(buf));
    if (n < 0) data = osError("read", path, errno);
  }
  return data;
}

// Settings the program cannot read, or a file made read-only, are never
// replaced: a rename over them would lose what the user stored.
Status checkReplaceable(const std::string& path) {
  Expected<std::optional<std::string>> current = readSmallFile(path);
  NIMB_TRY(current);
  if (*current && ::access(path.c_str(), W_OK) != 0)
    return osError("write", path, errno);
  return Status();
}

Status writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    off += static_cast<size_t>(n);
  }
  return Status();
}

Status makeDirs(const fs::path& dir) {
  std::string sofar;
  for (const auto& part : dir) {
    sofar = sofar.empty() || part == "/" ? sofar + part.string()
                                         : (fs::path(sofar) / part).string();
    if (::mkdir(sofar.c_str(), 0750) != 0 && errno != EEXIST)
      return osError("mkdir", sofar, errno);
  }
  return Status();
}

// The file the record goes to: a symbolic link at the path is followed, so
// a linked configuration stays linked.
std::string writeTarget(const std::string& path) {
  char buf[PATH_MAX];
  if (char* r = ::realpath(path.c_str(), buf)) return r;
  return path;
}

// Streams the document once and keeps only the string values of the known
// top-level keys: no tree is built, so a large or deeply nested file costs
// no more than reading it. Keys are matched without regard to case and a
// later key naming the same field wins; values of other types are skipped.
struct ConfigReader : nlohmann::json_sax<nlohmann::json> {
  ConfigFile cfg;
  std::string* target = nullptr;
  int depth = 0;
  bool topObject = false;

  bool value() {
    target = nullptr;
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override {
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& s) override {
    if (target) *target = s;
    return value();
  }
  bool start_object(std::size_t) override {
    if (depth == 0) topObject = true;
    target = nullptr;
    depth++;
    return true;
  }
  bool end_object() override {
    depth--;
    return true;
  }
  bool start_array(std::size_t) override {
    target = nullptr;
    depth++;
    return true;
  }
  bool end_array() override {
    depth--;
    return true;
  }
  bool key(string_t& k) override {
    target = depth == 1 && topObject ? field(cfg, k) : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

std::string configPath() {
  fs::path base;
  std::string xdg = envText("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    base = xdg;
  } else {
    base = fs::path(envText("HOME")) / ".config";
  }
  return (base / "nimb" / "config.json").lexically_normal().string();
}

ConfigFile decodeConfig(std::string_view text) {
  ConfigReader r;
  try {
    if (nlohmann::json::sax_parse(text, &r)) return r.cfg;
  } catch (const std::exception&) {
  }
  return ConfigFile{};
}

std::string encodeConfig(const ConfigFile& c) {
  nlohmann::ordered_json j;
  j["server"] = c.server;
  j["token"] = c.token;
  if (!c.tokenId.empty()) j["token_id"] = c.tokenId;
  if (!c.project.empty()) j["project"] = c.project;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

ConfigFile loadConfig() {
  auto data = readSmallFile(configPath());
  return data.ok() && *data ? decodeConfig(**data) : ConfigFile{};
}

Status saveConfig(const ConfigFile& c) {
  fs::path path = configPath();
  if (path.has_parent_path()) NIMB_TRY(makeDirs(path.parent_path()));
  std::string target = writeTarget(path.string());
  NIMB_TRY(checkReplaceable(target));

  // Written beside the file and renamed over it, so a failed write (a full
  // disk) never leaves a truncated file that would lose the credentials.
  std::string tmp = target + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created with mode 0600
  if (fd < 0) return osError("create", tmp, errno);
  struct stat st;
  Status s;
  if (::stat(target.c_str(), &st) == 0 &&
      ::fchmod(fd, st.st_mode & 07777) != 0) {
    s = osError("chmod", tmp, errno);  // an existing file keeps its mode
  }
  if (s.ok()) s = writeAll(fd, encodeConfig(c), tmp);
  if (::close(fd) != 0 && s.ok()) s = osError("close", tmp, errno);
  if (s.ok() && ::rename(tmp.c_str(), target.c_str()) != 0)
    s = osError("rename", target, errno);
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

Expected<ConfigFile> updateConfig(const std::function<void(ConfigFile&)>& edit) {
  fs::path path = configPath();
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  NIMB_TRY(makeDirs(dir));
  // The directory is the lock: no lock file is left beside the settings.
  // Closing it releases the lock.
  UniqueFd lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock) return osError("open", dir.string(), errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (int e = errno; e != EINTR) return osError("lock", dir.string(), e);
  }
  Expected<ConfigFile> out = ConfigFile{};
  Expected<std::optional<std::string>> text = readSmallFile(writeTarget(path.string()));
  if (!text.ok()) {
    out = text.error();
  } else {
    ConfigFile cfg = *text ? decodeConfig(**text) : ConfigFile{};
    edit(cfg);
    Status saved = saveConfig(cfg);
    out = saved.ok() ? Expected<ConfigFile>(std::move(cfg)) : Expected<ConfigFile>(saved.error());
  }
  return out;
}

}  // namespace nimb
