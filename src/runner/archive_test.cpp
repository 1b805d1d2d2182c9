// Unpacking refuses entries that would land outside the target folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "runner/archive.h"
#include "testsupport/runner_sink.h"

namespace nimb::runner::testing_support {
namespace {

namespace fs = std::filesystem;

// type is used only when symlink is empty; a non-empty symlink always makes the entry a link.
struct Entry {
  Entry(std::string n, std::string d, std::string link = "", mode_t t = AE_IFREG)
      : name(std::move(n)), data(std::move(d)), symlink(std::move(link)), type(t) {}
  std::string name;
  std::string data;
  std::string symlink;  // non-empty: a link to this
  mode_t type;
};

// Builds archives straight with libarchive, bypassing createArchive's checks, so names that escape
// the folder can be produced; return codes are ignored.
void writeTar(const std::string& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const Entry& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    archive_entry_set_perm(ae, 0644);
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(ae, AE_IFLNK);
      archive_entry_set_symlink(ae, e.symlink.c_str());
    } else {
      archive_entry_set_filetype(ae, e.type);
      // Non-regular entries get size 0, so a FIFO carries no data.
      archive_entry_set_size(ae, e.type == AE_IFREG ? e.data.size() : 0);
    }
    archive_write_header(a, ae);
    if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // out is the extraction target and outside its sibling, where an escaping entry would land.
    char tmpl[] = "/tmp/nimb-archive-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/out");
    fs::create_directories(root + "/outside");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
};

TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* escaped;  // a file that must not exist afterwards
  } cases[] = {
      {"dot-dot", {{"a/../../outside/x", "pwned"}}, "outside/x"},
      {"absolute", {{root + "/outside/abs", "pwned"}}, "outside/abs"},
      {"through a link", {{"link", "", root + "/outside"}, {"link/y", "pwned"}}, "outside/y"},
      {"relative link", {{"up", "", "../outside"}, {"up/z", "pwned"}}, "outside/z"},
  };
  // Every case rewrites the same tar path and extracts into the same out folder. Each must fail,
  // and the file it aimed at outside must not appear, whether the name check or the writer's
  // secure flags stopped it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tar = root + "/t.tar.gz";
    writeTar(tar, c.entries);
    Status st = extractArchive(tar, root + "/out");
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(fs::exists(root + "/" + c.escaped));
  }
}

TEST_F(ArchiveTest, RoundTripKeepsBytesModesAndLinksAndSkipsDevices) {
  std::string src = root + "/src";
  fs::create_directories(src + "/d/e");
  // 70000 bytes is more than one 64 KiB buffer, so both the write and the read loops take several
  // blocks; i * 7 truncated to char gives varied bytes, zeros included.
  std::string bin(70000, '\0');
  for (size_t i = 0; i < bin.size(); i++) bin[i] = static_cast<char>(i * 7);
  writeFile(src + "/d/e/blob", bin);
  writeFile(src + "/run.sh", "#!/bin/sh\n");
  // owner_all leaves mode 0700, and the check below expects the owner's execute bit to survive the
  // round trip.
  fs::permissions(src + "/run.sh", fs::perms::owner_all);
  // A relative link; it must come back pointing at "d/e/blob", not at an absolute or resolved
  // path.
  fs::create_symlink("d/e/blob", src + "/alias");
  ASSERT_TRUE(createArchive(src, {src + "/d/e/blob", src + "/run.sh", src + "/alias"}, root + "/a.tgz").ok());
  ASSERT_TRUE(extractArchive(root + "/a.tgz", root + "/out").ok());
  EXPECT_EQ(readFile(root + "/out/d/e/blob"), bin);
  EXPECT_TRUE((fs::status(root + "/out/run.sh").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(fs::read_symlink(root + "/out/alias"), "d/e/blob");

  // The FIFO entry is skipped while the regular file after it is still extracted, and the call
  // succeeds.
  writeTar(root + "/dev.tgz", {{"fifo", "", "", AE_IFIFO}, {"ok", "fine"}});
  ASSERT_TRUE(extractArchive(root + "/dev.tgz", root + "/out").ok());
  EXPECT_FALSE(fs::exists(root + "/out/fifo"));
  EXPECT_EQ(readFile(root + "/out/ok"), "fine");
}

}  // namespace
}  // namespace nimb::runner::testing_support
