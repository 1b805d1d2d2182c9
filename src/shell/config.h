#pragma once
// The per-user configuration file.

#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace nimb {

struct ConfigFile {
  std::string server;   // "server", always written
  std::string token;    // "token", always written
  std::string tokenId;  // "token_id", written when not empty
  std::string project;  // "project", written when not empty
};

std::string configPath();
ConfigFile loadConfig();  // never fails: a missing or damaged file reads empty
// Writes the record, unless the file there cannot be read or is read-only.
Status saveConfig(const ConfigFile& c);
// Applies edit to the file's current record and writes it back, all under an
// advisory lock, so concurrent edits of different keys all survive. Returns
// the record written.
Expected<ConfigFile> updateConfig(const std::function<void(ConfigFile&)>& edit);

// The file's text: a damaged text decodes to an empty record, a wrong-typed
// value leaves its field empty; the encoding ends with a newline.
ConfigFile decodeConfig(std::string_view text);
std::string encodeConfig(const ConfigFile& c);

}  // namespace nimb
