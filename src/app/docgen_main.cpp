// nimb-docgen: keeps the man page's command sections and the completion
// scripts' data in step with the command table. `write DIR` rewrites the
// generated blocks in the source tree DIR; `check DIR` fails naming every
// file whose block is stale (the docs test runs it).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/help_render.h"

namespace {

struct Block {
  const char* file;
  const char* begin;
  const char* end;
  std::string (*text)();
};

const Block kBlocks[] = {
    {"docs/nimb.1", ".\\\" generated from the command table: begin\n",
     ".\\\" generated from the command table: end\n", nimb::help::manCommands},
    {"completions/nimb.bash", "# generated from the command table: begin\n",
     "# generated from the command table: end\n", nimb::help::completionData},
    {"completions/_nimb", "# generated from the command table: begin\n",
     "# generated from the command table: end\n", nimb::help::completionData},
};

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// The file with its generated block replaced; false when the markers are
// missing.
bool splice(const std::string& text, const Block& b, std::string* out) {
  size_t begin = text.find(b.begin);
  if (begin == std::string::npos) return false;
  size_t body = begin + std::string(b.begin).size();
  size_t end = text.find(b.end, body);
  if (end == std::string::npos) return false;
  *out = text.substr(0, body) + b.text() + text.substr(end);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "write" && mode != "check") {
    std::cerr << "usage: nimb-docgen write|check SOURCE_DIR\n";
    return 2;
  }
  std::string dir = argv[2];
  int status = 0;
  for (const Block& b : kBlocks) {
    std::string path = dir + "/" + b.file, text, next;
    if (!readFile(path, &text) || !splice(text, b, &next)) {
      std::cerr << "nimb-docgen: " << path << ": cannot read the generated block\n";
      status = 1;
      continue;
    }
    if (next == text) continue;
    if (mode == "check") {
      std::cerr << "nimb-docgen: " << b.file << " is stale; run: cmake --build BUILD --target docs\n";
      status = 1;
      continue;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << next;
  }
  return status;
}
