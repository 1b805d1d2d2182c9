#pragma once
// The per-user configuration file.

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
Status saveConfig(const ConfigFile& c);

// The file's text: a damaged text decodes to an empty record, a wrong-typed
// value leaves its field empty; the encoding ends with a newline.
ConfigFile decodeConfig(std::string_view text);
std::string encodeConfig(const ConfigFile& c);

}  // namespace nimb
