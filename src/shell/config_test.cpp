/*
 * Tests the per-user settings file: how configPath resolves from the environment, how a record
 * encodes and how leniently text decodes, and how saveConfig, updateConfig and loadConfig handle
 * modes, symlinks, errors, protected files and concurrent edits. Each test that touches files sets
 * XDG_CONFIG_HOME to a fresh TempDir through ScopedEnv, so configPath() resolves inside that
 * directory and no two tests share a file. The helpers spill and mode plant bytes and read
 * permission bits directly, without going through the code under test.
 */
#include "shell/config.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/as_nobody.h"
#include "testsupport/files.h"

namespace nimb {
namespace {

using nimb::testing_support::readFile;

using testing_support::ScopedEnv;
using testing_support::TempDir;


// Truncates any existing file and writes data byte for byte, to plant content that the code under
// test must read or leave alone.
void spill(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

unsigned mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Keeps only the permission bits, so a result compares against octal literals such as 0600u. If
  // stat fails, the zero-initialised st makes this return 0.
  return st.st_mode & 0777;
}

TEST(ConfigPath, XdgThenHomeThenRelative) {
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", "/x//y/./"}, {"HOME", "/home/u"}});
    // Repeated slashes and "." components in XDG_CONFIG_HOME are expected to be normalised away
    // before nimb/config.json is appended.
    EXPECT_EQ(configPath(), "/x/y/nimb/config.json");
  }
  {
    // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to HOME/.config.
    ScopedEnv env({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}});
    EXPECT_EQ(configPath(), "/home/u/.config/nimb/config.json");
  }
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    // With neither variable set, the path is relative to the working directory.
    EXPECT_EQ(configPath(), ".config/nimb/config.json");
  }
}

TEST(ConfigCodec, EncodesInFieldOrderOmittingEmptyOptionalKeys) {
  // An empty record still writes server and token, because both are always written; token_id and
  // project appear only when they are non-empty.
  EXPECT_EQ(encodeConfig({}), "{\n  \"server\": \"\",\n  \"token\": \"\"\n}\n");
  // The "<x>" stays literal in this encoding, so the file text is plain JSON with keys in field
  // order.
  EXPECT_EQ(encodeConfig({"https://ci<x>", "t", "id1", "p"}),
            "{\n"
            "  \"server\": \"https://ci<x>\",\n"
            "  \"token\": \"t\",\n"
            "  \"token_id\": \"id1\",\n"
            "  \"project\": \"p\"\n"
            "}\n");
}

TEST(ConfigCodec, DecodesLeniently) {
  struct Case {
    std::string text;
    ConfigFile want;
  };
  const Case cases[] = {
      {R"({"server":"s","token":"t","token_id":"i","project":"p"})",
       {"s", "t", "i", "p"}},
      // Keys without regard to case; unknown keys ignored; the later of two
      // keys naming one field wins.
      {R"({"SERVER":"a","Token":"t","Server":"b","extra":{"server":"no"}})",
       {"b", "t", "", ""}},
      // A wrong-typed value is skipped, the rest is read.
      {R"({"server":42,"token":["t"],"project":"p","token_id":null})",
       {"", "", "", "p"}},
      // Damaged or not an object: nothing is read.
      {R"({"server":"s","token":)", {}},
      {R"(["server","s"])", {}},
      {"", {}},
      {"\xff", {}},
  };
  // ConfigFile has no equality operator, so each field is compared separately; the input text is
  // streamed into any failure message to name the case.
  for (const auto& c : cases) {
    ConfigFile got = decodeConfig(c.text);
    EXPECT_EQ(got.server, c.want.server) << c.text;
    EXPECT_EQ(got.token, c.want.token) << c.text;
    EXPECT_EQ(got.tokenId, c.want.tokenId) << c.text;
    EXPECT_EQ(got.project, c.want.project) << c.text;
  }
}

TEST(ConfigCodec, DeepNestingIsHarmless) {
  // The key x holds 100000 nested brackets. The key is ignored, and the server read before it must
  // still come back from decodeConfig.
  std::string deep = "{\"server\":\"s\",\"x\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  EXPECT_EQ(decodeConfig(deep).server, "s");
}

TEST(SaveConfig, CreatesPrivateFileAndDirsThenRoundTrips) {
  TempDir dir;
  ::umask(022);
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path() + "/a/b"}});
  ASSERT_TRUE(saveConfig({"s", "t", "", "p"}).ok());
  // The missing intermediate directory a is created along with nimb, and each gets 0750.
  EXPECT_EQ(mode(dir.path() + "/a"), 0750u);
  EXPECT_EQ(mode(dir.path() + "/a/b/nimb"), 0750u);
  EXPECT_EQ(mode(configPath()), 0600u);
  ConfigFile c = loadConfig();
  EXPECT_EQ(c.server, "s");
  EXPECT_EQ(c.project, "p");
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path() + "/a/b/nimb")
                ->path()
                .filename(),
            "config.json");  // no temporary file left behind
}

TEST(SaveConfig, ExistingFileKeepsItsModeAndLinkedFileStaysLinked) {
  TempDir dir;
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
  std::filesystem::create_directory(dir.path() + "/nimb");
  std::string real = dir.path() + "/real.json";
  // config.json becomes a symlink to a 0640 file that holds invalid JSON.
  spill(real, "not json");
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, configPath());

  // Invalid JSON reads as an empty record, not as an error.
  EXPECT_EQ(loadConfig().server, "");
  ASSERT_TRUE(saveConfig({"s", "t", "", ""}).ok());
  // The save writes through the link into real.json instead of replacing the link with a new file,
  // and the target keeps its 0640 mode.
  EXPECT_TRUE(std::filesystem::is_symlink(configPath()));
  EXPECT_EQ(mode(real), 0640u);
  EXPECT_EQ(readFile(real), encodeConfig({"s", "t", "", ""}));
}

TEST(SaveConfig, ReportsWriteErrors) {
  TempDir dir;
  spill(dir.path() + "/file", "");
  // XDG_CONFIG_HOME names a regular file, so creating nimb under it must fail. The error text is
  // the operation, the path and a lower-case system message.
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path() + "/file"}});
  Status s = saveConfig({});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "mkdir " + dir.path() + "/file/nimb: not a directory");
}

TEST(SaveConfig, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
  // A non-empty directory where the file belongs: the rename fails.
  std::filesystem::create_directories(configPath() + "/x");
  Status s = saveConfig({"s", "t", "", ""});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "rename " + configPath() + ": is a directory");
  // Only the directory standing at config.json may remain in nimb; a second entry would be a
  // leftover temporary file.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/nimb")) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 1);
}

// Settings that cannot be read, or were made read-only, are left as they
// are: neither a plain save nor an edit renames a new file over them.
TEST(SaveConfig, UnreadableOrReadOnlyFileIsNeverReplaced) {
  struct Case {
    mode_t mode;
    const char* op;
  };
  // Mode 0000 makes reading the stored file fail; mode 0400 allows the read but not the write.
  // Each expected message names the operation that was refused.
  for (Case c : {Case{0000, "read"}, Case{0400, "write"}}) {
    SCOPED_TRACE(c.op);
    // The whole scenario runs inside the lambda handed to asNobody. The lambda returns its first
    // failure as text, and an empty string means every check passed.
    std::string failure = testing_support::asNobody([&]() -> std::string {
      TempDir dir;
      ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
      std::filesystem::create_directory(dir.path() + "/nimb");
      const std::string stored = R"({"server":"s","token":"keep"})";
      spill(configPath(), stored);
      ::chmod(configPath().c_str(), c.mode);
      std::string want = std::string(c.op) + " " + configPath() + ": permission denied";
      Status saved = saveConfig({"new", "", "", ""});
      if (saved.ok() || saved.error().text != want)
        return "save: " + (saved.ok() ? std::string("ok") : saved.error().text);
      // The edit must be refused with the same message as the plain save, before anything is
      // written.
      Expected<ConfigFile> edited = updateConfig([](ConfigFile& f) { f.project = "p"; });
      if (edited.ok() || edited.error().text != want)
        return "update: " + (edited.ok() ? std::string("ok") : edited.error().text);
      ::chmod(configPath().c_str(), 0600);
      // The mode was set back to 0600 just above so that readFile can compare the stored bytes.
      if (readFile(configPath()) != stored) return "replaced: " + readFile(configPath());
      // Exactly one entry means neither attempt left a temporary file behind.
      if (std::distance(std::filesystem::directory_iterator(dir.path() + "/nimb"),
                        std::filesystem::directory_iterator()) != 1)
        return "a temporary file was left";
      return "";
    });
    EXPECT_EQ(failure, "");
  }
}

// Edits from several processes at once: each reads, changes and writes
// back under the lock, so no edit is lost.
TEST(UpdateConfig, ConcurrentEditsAllSurvive) {
  TempDir dir;
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
  // Four processes each append "x" 25 times. If every read-modify-write runs under the lock,
  // project ends with 100 x's; a lost update would leave fewer.
  const int kProcs = 4, kEdits = 25;
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; i++) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, _exit skips atexit handlers and gtest's teardown in the copied process; exit
    // status 1 reports that at least one update failed.
    if (pid == 0) {
      bool ok = true;
      for (int n = 0; n < kEdits; n++) {
        ok = updateConfig([](ConfigFile& f) { f.project += "x"; }).ok() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Every child must have exited normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(loadConfig().project, std::string(kProcs * kEdits, 'x'));
}

TEST(UpdateConfig, EditsTheFileAsItIsNow) {
  TempDir dir;
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
  ASSERT_TRUE(saveConfig({"s", "t", "id", ""}).ok());
  // The edit keeps the saved token_id, which shows that updateConfig starts from the file's
  // current record and not from an empty one.
  Expected<ConfigFile> got = updateConfig([](ConfigFile& f) { f.project = "p"; });
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->tokenId, "id");
  EXPECT_EQ(readFile(configPath()), encodeConfig({"s", "t", "id", "p"}));
}

TEST(LoadConfig, MissingOrNonRegularFileReadsEmpty) {
  TempDir dir;
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
  EXPECT_EQ(loadConfig().server, "");
  std::filesystem::create_directory(dir.path() + "/nimb");
  // Opening a FIFO for reading would block without a writer, so loadConfig must return an empty
  // record without waiting on it.
  ASSERT_EQ(::mkfifo(configPath().c_str(), 0600), 0);
  EXPECT_EQ(loadConfig().server, "");  // does not block on the FIFO
}

}  // namespace
}  // namespace nimb
