#include "shell/config.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/testenv.h"

namespace nimb {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spill(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

unsigned mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ConfigPath, XdgThenHomeThenRelative) {
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", "/x//y/./"}, {"HOME", "/home/u"}});
    EXPECT_EQ(configPath(), "/x/y/nimb/config.json");
  }
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}});
    EXPECT_EQ(configPath(), "/home/u/.config/nimb/config.json");
  }
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    EXPECT_EQ(configPath(), ".config/nimb/config.json");
  }
}

TEST(ConfigCodec, EncodesInFieldOrderOmittingEmptyOptionalKeys) {
  EXPECT_EQ(encodeConfig({}), "{\n  \"server\": \"\",\n  \"token\": \"\"\n}\n");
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
      {R"({"SERVER":"a","Token":"t","extra":{"server":"no"},"Server":"b"})",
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
  for (const auto& c : cases) {
    ConfigFile got = decodeConfig(c.text);
    EXPECT_EQ(got.server, c.want.server) << c.text;
    EXPECT_EQ(got.token, c.want.token) << c.text;
    EXPECT_EQ(got.tokenId, c.want.tokenId) << c.text;
    EXPECT_EQ(got.project, c.want.project) << c.text;
  }
}

TEST(ConfigCodec, DeepNestingIsHarmless) {
  std::string deep = "{\"server\":\"s\",\"x\":" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  EXPECT_EQ(decodeConfig(deep).server, "s");
}

TEST(SaveConfig, CreatesPrivateFileAndDirsThenRoundTrips) {
  TempDir dir;
  ::umask(022);
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path() + "/a/b"}});
  ASSERT_TRUE(saveConfig({"s", "t", "", "p"}).ok());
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
  spill(real, "not json");
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, configPath());

  EXPECT_EQ(loadConfig().server, "");
  ASSERT_TRUE(saveConfig({"s", "t", "", ""}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(configPath()));
  EXPECT_EQ(mode(real), 0640u);
  EXPECT_EQ(slurp(real), encodeConfig({"s", "t", "", ""}));
}

TEST(SaveConfig, ReportsWriteErrors) {
  TempDir dir;
  spill(dir.path() + "/file", "");
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path() + "/file"}});
  Status s = saveConfig({});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "mkdir " + dir.path() + "/file/nimb: not a directory");
}

TEST(LoadConfig, MissingOrNonRegularFileReadsEmpty) {
  TempDir dir;
  ScopedEnv env({{"XDG_CONFIG_HOME", dir.path()}});
  EXPECT_EQ(loadConfig().server, "");
  std::filesystem::create_directory(dir.path() + "/nimb");
  ASSERT_EQ(::mkfifo(configPath().c_str(), 0600), 0);
  EXPECT_EQ(loadConfig().server, "");  // does not block on the FIFO
}

}  // namespace
}  // namespace nimb
