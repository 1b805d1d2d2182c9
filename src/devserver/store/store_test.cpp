// The data folder's parts: migrations, records, files and sealed values.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/store/blobs.h"
#include "devserver/store/crypto.h"
#include "devserver/store/data_dir.h"
#include "devserver/store/log_file.h"
#include "devserver/store/records.h"
#include "devserver/store/schema.h"
#include "testsupport/temp_dir.h"

namespace nimb::devserver::store {
namespace {

namespace fs = std::filesystem;

using nimb::testing_support::TempDir;

// Reports the error text and returns null on failure, so the caller's ASSERT_TRUE stops the test.
std::unique_ptr<DataDir> openDir(const std::string& path) {
  DataOptions o;
  o.path = path;
  auto d = DataDir::open(o);
  EXPECT_TRUE(d.ok()) << d.error().text;
  return d.ok() ? std::move(*d) : nullptr;
}

TEST(DataDirTest, RecordsSurviveReopenInFirstWrittenOrder) {
  TempDir t;
  std::string path = t.path() + "/state";
  {
    auto d = openDir(path);
    ASSERT_TRUE(d);
    // On a fresh folder b gets seq 1 and a gets 2. The rewrite of b keeps 1 while the counter
    // moves on, and c gets 4 before it is erased.
    ASSERT_TRUE(d->records().put(Table::Runs, "b", R"({"n":1})").ok());
    ASSERT_TRUE(d->records().put(Table::Runs, "a", R"({"n":2})").ok());
    // A rewrite keeps the record's place; a delete removes it.
    ASSERT_TRUE(d->records().put(Table::Runs, "b", R"({"n":3})").ok());
    ASSERT_TRUE(d->records().put(Table::Runs, "c", "{}").ok());
    ASSERT_TRUE(d->records().erase(Table::Runs, "c").ok());
  }
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reopening restarts the counter past the highest stored seq, and listings come back in the
  // order b, a.
  auto d = openDir(path);
  ASSERT_TRUE(d);
  auto rows = d->records().all(Table::Runs);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "b");
  EXPECT_EQ((*rows)[0].doc, R"({"n":3})");
  EXPECT_EQ((*rows)[1].id, "a");
  // Input that looks like SQL is only ever a value.
  ASSERT_TRUE(d->records().put(Table::Runs, "x'); DROP TABLE runs;--", "{}").ok());
  // The quote and DROP stayed inside a bound id, so the table still exists and holds b, a and the
  // new row.
  EXPECT_EQ(d->records().all(Table::Runs)->size(), 3u);
}

TEST(DataDirTest, SecondServerOnTheSameFolderIsRefused) {
  TempDir t;
  auto a = openDir(t.path());
  ASSERT_TRUE(a);
  DataOptions o;
  o.path = t.path();
  // The first DataDir still holds the folder's flock, so this open fails at the lock.
  auto b = DataDir::open(o);
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().text.find("in use by another"), std::string::npos);
}

TEST(DataDirTest, NewerSchemaIsRefusedWithOneLine) {
  TempDir t;
  {
    auto d = openDir(t.path());
    ASSERT_TRUE(d);
    // Marks the file with a schema one past what this program knows; migrate refuses it on the
    // next open.
    ASSERT_TRUE(d->db().setUserVersion(latestSchema() + 1).ok());
  }
  DataOptions o;
  o.path = t.path();
  auto d = DataDir::open(o);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().text.find("newer nimb-devserver"), std::string::npos);
  // The refusal must be a single line of text.
  EXPECT_EQ(d.error().text.find('\n'), std::string::npos);
}

TEST(DataDirTest, KeyFileIsPrivateAndStable) {
  TempDir t;
  std::string key;
  {
    auto d = openDir(t.path());
    ASSERT_TRUE(d);
    key = d->key();
  }
  struct stat st{};
  ASSERT_EQ(stat((t.path() + "/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto d = openDir(t.path());
  ASSERT_TRUE(d);
  // The second open loads the existing file instead of making a new key.
  EXPECT_EQ(d->key(), key);
  d.reset();
  // A key others may read is refused rather than used.
  chmod((t.path() + "/secret.key").c_str(), 0644);
  DataOptions o;
  o.path = t.path();
  auto bad = DataDir::open(o);
  ASSERT_FALSE(bad.ok());
  // The open now fails on the file's mode, and the error names the mode it expects.
  EXPECT_NE(bad.error().text.find("0600"), std::string::npos);
}

TEST(DataDirTest, ThrowawayFolderGoesOnClose) {
  DataOptions o;
  o.lifetime = Lifetime::Throwaway;
  std::string path;
  {
    auto d = DataDir::open(o);
    ASSERT_TRUE(d.ok()) << d.error().text;
    path = (*d)->path();
    EXPECT_TRUE(fs::exists(path));
  }
  // The destructor removed the whole tree when the DataDir went out of scope.
  EXPECT_FALSE(fs::exists(path));
}

TEST(BlobDirTest, OnlyCommittedFilesAppearAndSweepKeepsNamedOnes) {
  TempDir t;
  BlobDir b(t.path(), Durability::Flushed);
  auto kept = b.put("kept bytes");
  auto orphan = b.put("no record names me");
  ASSERT_TRUE(kept.ok() && orphan.ok());
  {
    auto w = b.create();
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->write("half", 4).ok());
    // Dropped without commit: the temporary file goes with it.
  }
  auto half = b.create();  // a crash mid-write leaves one like this
  ASSERT_TRUE(half.ok());
  ASSERT_TRUE((*half)->write("half", 4).ok());
  // Two entries go: the blob no record names and the unfinished write still held by half.
  EXPECT_EQ(b.sweep({*kept}), 2u);
  EXPECT_EQ(*b.read(*kept), "kept bytes");
  EXPECT_FALSE(b.read(*orphan).ok());
  // A name with a parent step must not reach outside the blob folder.
  EXPECT_FALSE(b.read("../secret.key").ok());
}

TEST(CryptoTest, SealedValueOpensOnlyWithItsKeyAndContext) {
  std::string key(kKeyBytes, 'k');
  std::string other(kKeyBytes, 'o');
  // The context has newline-separated parts, and changing any one of them must make unseal fail.
  std::string sealed = seal(key, "hunter2-value", "secret\ndemo\nTOKEN");
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_EQ(*unseal(key, sealed, "secret\ndemo\nTOKEN"), "hunter2-value");
  EXPECT_FALSE(unseal(other, sealed, "secret\ndemo\nTOKEN").ok());
  EXPECT_FALSE(unseal(key, sealed, "secret\nother\nTOKEN").ok());
  std::string flipped = sealed;
  // One flipped bit in the sealed bytes must fail authentication.
  flipped[14] ^= 1;
  EXPECT_FALSE(unseal(key, flipped, "secret\ndemo\nTOKEN").ok());
  EXPECT_FALSE(unseal(key, "short", "").ok());
  // Two seals of one value differ: the nonce is fresh each time.
  EXPECT_NE(seal(key, "v", "c"), seal(key, "v", "c"));
}

TEST(CryptoTest, PasswordHashIsSaltedAndChecks) {
  PasswordHash a = hashPassword("correct horse");
  PasswordHash b = hashPassword("correct horse");
  // A fresh random salt on each call makes both salt and hash differ for the same password.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_TRUE(checkPassword(a, "correct horse"));
  EXPECT_FALSE(checkPassword(a, "correct horse "));
  EXPECT_FALSE(checkPassword(a, ""));
  PasswordHash absurd = a;
  absurd.n = uint64_t{1} << 40;  // a damaged record must not ask for terabytes
  // The damaged cost makes the check fail even for the right password.
  EXPECT_FALSE(checkPassword(absurd, "correct horse"));
}

TEST(LogFileTest, AppendsReadsAndSurvivesReattach) {
  TempDir dir;
  std::string path = logPath(dir.path(), "abc-1");
  LogFile held;  // in memory until attached
  ASSERT_TRUE(held.append("early ").ok());
  ASSERT_TRUE(held.attach(path).ok());
  ASSERT_TRUE(held.append("line\n").ok());
  // The 6 held bytes went to the file on attach and the append went straight to it: 6 + 5 = 11.
  EXPECT_EQ(held.size(), 11u);
  for (auto [offset, max, want] : std::vector<std::tuple<size_t, size_t, std::string>>{
           {0, 100, "early line\n"}, {6, 4, "line"}, {10, 5, "\n"}, {11, 5, ""}, {99, 5, ""}}) {
    EXPECT_EQ(*held.read(offset, max), want) << offset << "+" << max;
  }
  LogFile again;  // a restart: the file is what the log holds
  ASSERT_TRUE(again.attach(path).ok());
  EXPECT_EQ(again.size(), 11u);
  ASSERT_TRUE(again.clear().ok());
  // clear truncates the file to zero bytes and keeps its 0600 mode.
  EXPECT_EQ(fs::file_size(path), 0u);
  struct stat sb;
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST(LogFileTest, SweepKeepsOnlyTheLogsOfKnownSteps) {
  TempDir dir;
  for (const char* name : {"a.log", "b.log", "stray", "c.log.tmp"}) {
    std::ofstream(dir.path() + "/" + name) << "x";
  }
  // Three go: b.log, stray and c.log.tmp. a.log stays, and there is no c.log to keep.
  EXPECT_EQ(sweepLogs(dir.path(), {"a", "c"}), 3u);
  EXPECT_TRUE(fs::exists(dir.path() + "/a.log"));
  EXPECT_FALSE(fs::exists(dir.path() + "/b.log"));
}

}  // namespace
}  // namespace nimb::devserver::store
