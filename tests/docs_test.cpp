// The man page and the completion scripts must keep up with the command set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testsupport/files.h"

namespace {

using nimb::testing_support::readFile;

std::string helpText() {
  std::string out;
  FILE* p = popen(NIMB_BIN " help", "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The command words of the help text: the first word of every entry line
// (two blanks, then a lower-case word).
std::set<std::string> helpCommands() {
  std::set<std::string> words;
  std::istringstream in(helpText());
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] < 'a' || line[2] > 'z') continue;
    words.insert(line.substr(2, line.find_first_of(" |", 2) - 2));
  }
  return words;
}

TEST(Docs, EveryHelpCommandIsDocumentedAndCompleted) {
  std::set<std::string> words = helpCommands();
  ASSERT_GE(words.size(), 15u) << "help text not found";
  std::string man = readFile(NIMB_SOURCE_DIR "/docs/nimb.1");
  std::string bash = readFile(NIMB_SOURCE_DIR "/completions/nimb.bash");
  std::string zsh = readFile(NIMB_SOURCE_DIR "/completions/_nimb");
  for (const std::string& w : words) {
    EXPECT_NE(man.find(".B " + w), std::string::npos) << w << " missing from the man page";
    EXPECT_NE(bash.find("'" + w + ":"), std::string::npos) << w << " missing from the bash completion";
    EXPECT_NE(zsh.find("'" + w + ":"), std::string::npos) << w << " missing from the zsh completion";
  }
}

TEST(Docs, CompletionScriptsLoad) {
  EXPECT_EQ(std::system("bash -n " NIMB_SOURCE_DIR "/completions/nimb.bash"), 0);
  if (std::system("command -v zsh >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system("zsh -n " NIMB_SOURCE_DIR "/completions/_nimb"), 0);
  }
  // The bash function completes a command word when sourced for real.
  EXPECT_EQ(std::system("bash -c 'source " NIMB_SOURCE_DIR "/completions/nimb.bash; "
                        "COMP_WORDS=(nimb ru); COMP_CWORD=1; _nimb; "
                        "[[ \" ${COMPREPLY[*]} \" == *\" runs \"* ]]'"),
            0);
}

// The man page's command sections and the completion data are generated
// from the command table behind `nimb <command> --help`; a change of the
// table without `cmake --build B --target docs` fails here.
TEST(Docs, GeneratedBlocksMatchTheCommandTable) {
  EXPECT_EQ(std::system(NIMB_DOCGEN_BIN " check " NIMB_SOURCE_DIR), 0);
}

TEST(Docs, ManPagesRenderWithoutWarnings) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man not installed";
  for (const char* page : {"nimb.1", "nimb-devserver.1", "nimb-runner.1"}) {
    std::string path = std::string(NIMB_SOURCE_DIR "/docs/") + page;
    std::string cmd = "MANWIDTH=80 man --warnings -l " + path + " 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string warnings;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) warnings.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << page;
    EXPECT_EQ(warnings, "") << page;
  }
}

}  // namespace
