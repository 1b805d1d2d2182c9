/*
 * Exercises bundling end to end: listing paths inside and outside git work trees, archive entries
 * and their header fields, the content hash records, progress reports, cancellation, failures that
 * must leave no temporary file, and ContentHasher reading the hash back from the bytes. BundleTest
 * gives each test a fresh tree under its own base directory and points TMPDIR at a private tmp
 * directory, so bundles can be inspected and leftovers counted; TearDown removes it all. Code that
 * needs another identity or a resource limit runs in a forked child through inChild, or as nobody
 * through asNobody, and the test compares the text the child returns.
 */
#include "bundle/bundle.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bundle/content_hash.h"
#include "bundle/entry.h"
#include "bundle/file_list.h"
#include "bundle/gzip_sink.h"
#include "testsupport/archive.h"
#include "testsupport/files.h"
#include "testsupport/scoped_env.h"
#include "testsupport/as_nobody.h"
#include "support/process.h"

namespace nimb {
namespace {

namespace fs = std::filesystem;
using testing_support::gunzip;
using testing_support::parseTar;
using nimb::testing_support::readFile;

// Creates any missing parent directories and replaces an existing file with content, written byte
// for byte.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Prepends a fixed user name and email so commits succeed on machines with no git identity;
// args[7] in the failure message is the caller's first argument, the subcommand, after the seven
// prepended words.
void git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir.string(), "-c", "user.name=t",
                             "-c", "user.email=t@example.com"});
  auto r = runProcess(args);
  ASSERT_TRUE(r.ok() && r->exitStatus == 0) << args[7];
}

// What a forked child returned: its wait status and the text it sent back.
struct Child {
  // The raw waitpid status: 0 only when the child exited with code 0; -1 when the pipe, the fork
  // or the wait failed.
  int status = -1;
  std::string text;
};

// Runs f in a forked child, so that identities and limits set there stay
// there.
Child inChild(const std::function<std::string()>& f) {
  // The child sends f's result through a pipe and leaves with _exit, so no test-framework cleanup
  // runs a second time; it exits 3 when the text was not written whole.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = f();
    ssize_t w = ::write(fds[1], text.data(), text.size());
    ::_exit(w == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  Child c;
  char buf[512];
  // The parent closed its own write end, so read sees end of file once the child exits; reading
  // everything before waitpid keeps a child with more text than the pipe holds from blocking
  // forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) c.text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (::waitpid(pid, &c.status, 0) != pid) c.status = -1;
  return c;
}

// Every test works in its own directory, and bundles land in its own
// temporary directory so leftovers can be counted.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep concurrent runs and separate tests apart; remove_all clears
    // whatever an earlier interrupted run left.
    base_ = fs::temp_directory_path() /
            ("nimb-bundle-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    tree = base_ / "tree";
    tmp = base_ / "tmp";
    fs::create_directories(tree);
    fs::create_directories(tmp);
    // Children that drop root's privileges reach the tree and write bundles.
    fs::permissions(base_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(tree, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    // Open to everyone, so a child running as another user can still create its bundle here.
    fs::permissions(tmp, fs::perms::all);
    // bundleDir creates its file in TMPDIR, so every bundle of this test lands in tmp.
    tmpDir_.emplace(std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp.string()}});
  }
  // Also removes the bundles the tests themselves left in tmp.
  void TearDown() override { fs::remove_all(base_); }
  // A failure is recorded without stopping the test, which then sees an empty Bundle with no path
  // and no hash.
  Bundle bundle(const fs::path& dir) {
    Expected<Bundle> b = bundleDir(dir.string());
    EXPECT_TRUE(b.ok()) << b.error().text;
    return b.ok() ? *b : Bundle{};
  }
  Bundle bundleWith(const fs::path& dir, unsigned threads) {
    BundleOptions opts;
    opts.threads = threads;
    Expected<Bundle> b = bundleDir(dir.string(), opts);
    EXPECT_TRUE(b.ok()) << b.error().text;
    return b.ok() ? *b : Bundle{};
  }
  // Gunzips the bundle file and splits the tar into entries, in archive order.
  std::vector<testing_support::TarEntry> entries(const Bundle& b) {
    return parseTar(gunzip(readFile(b.path)));
  }
  // Counts every file in tmp; it measures leftovers only in tests where every bundling failed,
  // since successful bundles land there too.
  size_t tempFiles() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
  }

  fs::path base_, tree, tmp;
  std::optional<testing_support::ScopedEnv> tmpDir_;  // TMPDIR, as the test found it afterwards
};

std::vector<std::string> names(const std::vector<testing_support::TarEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.name());
  return out;
}

// Outside a git work tree the walk lists files and symlinks only: directories get no entry (so
// empty/ vanishes), a directory named .git is pruned at any depth, and the result is in byte
// order, so A precedes a.
TEST_F(BundleTest, WalkOutsideWorkTree) {
  put(tree / "b.txt", "b");
  put(tree / "a" / "z.txt", "z");
  put(tree / "a" / ".git", "gitdir: elsewhere");  // a file named .git stays
  put(tree / ".git" / "HEAD", "ref");              // a directory named .git goes
  put(tree / "a" / "sub" / ".git" / "config", "x");
  put(tree / "A", "upper before lower");
  fs::create_directories(tree / "empty");
  fs::create_directory_symlink("a", tree / "link");  // recorded, not followed
  Expected<std::vector<std::string>> got = listBundleFiles(tree.string());
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(*got, (std::vector<std::string>{"A", "a/.git", "a/z.txt", "b.txt", "link"}));

  // The root itself is not followed either.
  fs::create_directory_symlink(tree, base_ / "rootlink");
  // With a symlink as root, the listing is the single path ".", and the bundle records it as one
  // symlink entry, type 2, instead of the tree behind it.
  got = listBundleFiles((base_ / "rootlink").string());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::vector<std::string>{"."});
  Bundle b = bundle(base_ / "rootlink");
  auto es = entries(b);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].name(), ".");
  EXPECT_EQ(es[0].type(), '2');
}

TEST_F(BundleTest, WalkErrorStopsListing) {
  put(tree / "locked" / "f", "x");
  fs::permissions(tree / "locked", fs::perms::none);
  // Root would read the locked directory anyway, so the listing runs as nobody, which needs base_
  // handed over first.
  testing_support::giveToNobody(base_);  // root reads every directory
  EXPECT_EQ(testing_support::asNobody([&] {
              Expected<std::vector<std::string>> got = listBundleFiles(tree.string());
              return got.ok() ? std::string("listed") : got.error().text;
            }),
            "open " + (tree / "locked").string() + ": permission denied");
  // With owner permissions back, the same tree bundles without error.
  fs::permissions(tree / "locked", fs::perms::owner_all);
  Expected<Bundle> b = bundleDir(tree.string());
  ASSERT_TRUE(b.ok());  // readable again
}

TEST_F(BundleTest, GitWorkTreeListing) {
  git(tree, {"init", "-q"});
  put(tree / ".gitignore", "*.log\n");
  put(tree / "kept.txt", "k");
  put(tree / "gone.txt", "g");
  put(tree / "debug.log", "ignored");
  git(tree, {"add", "."});
  git(tree, {"commit", "-q", "-m", "init"});
  fs::remove(tree / "gone.txt");  // tracked, deleted: listed, skipped, counted
  put(tree / "new.txt", "untracked");
  put(tree / "nested" / "inner.txt", "i");
  // A nested repository is listed as one directory path, nested/, not by its files.
  git(tree / "nested", {"init", "-q"});
  // Fixing the mode makes the directory's mode record drwxr-xr-x whatever the umask.
  fs::permissions(tree / "nested", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

  ASSERT_TRUE(insideWorkTree(tree.string()));
  EXPECT_FALSE(insideWorkTree(base_.string()));
  Bundle b = bundle(tree);
  EXPECT_EQ(b.count, 5);  // .gitignore gone.txt kept.txt nested/ new.txt
  // debug.log, matched by .gitignore, is neither counted nor bundled, while the deleted gone.txt
  // counts but has no entry.
  auto es = entries(b);
  // Git's order is kept as printed: untracked paths come first.
  EXPECT_EQ(names(es), (std::vector<std::string>{"nested/", "new.txt", ".gitignore", "kept.txt"}));
  EXPECT_EQ(es[0].type(), '5');
  EXPECT_EQ(es[0].body, "");

  Sha256 want;
  // Each record is hashed with its terminating NUL, which data() holds just past size(); a path
  // record is followed by its kind record, in archive order.
  auto rec = [&](const std::string& s) { want.update(s.data(), s.size() + 1); };
  rec("nested/"), rec("mode:drwxr-xr-x");
  rec("new.txt"), rec("file:" + sha256Hex("untracked"));
  rec(".gitignore"), rec("file:" + sha256Hex("*.log\n"));
  rec("kept.txt"), rec("file:" + sha256Hex("k"));
  EXPECT_EQ(b.hash, want.hexDigest());
  fs::remove(b.path);
}

TEST_F(BundleTest, HashRecordsAndEntryHeaders) {
  put(tree / "a", "hi");
  fs::create_symlink("no/such/target", tree / "l");
  // mkfifo's mode passes through the umask, so chmod sets 0640 exactly.
  ASSERT_EQ(::mkfifo((tree / "p").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((tree / "p").c_str(), 0640), 0);
  // A socket has no tar type: skipped, still counted.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = (tree / "s").string();
  // addr was zeroed, so a path shorter than sun_path stays NUL-terminated after the copy.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The access time is left alone; the modification time becomes 1700000000 seconds plus 0.6.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 600000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a").c_str(), times, 0), 0);

  Bundle b = bundle(tree);
  ::close(s);
  EXPECT_EQ(b.count, 4);
  // Lengths are given explicitly because the records hold NULs; the dangling link's target is
  // recorded as written, and the socket adds no record.
  std::string want = std::string("a\0file:", 7) + sha256Hex("hi") + std::string("\0l\0symlink:", 11) +
                     std::string("no/such/target\0p\0mode:prw-r-----\0", 33);
  EXPECT_EQ(b.hash, sha256Hex(want));

  auto es = entries(b);
  ASSERT_EQ(names(es), (std::vector<std::string>{"a", "l", "p"}));
  EXPECT_EQ(es[0].body, "hi");
  // Header offsets used here: mode at 100, uid at 108, mtime at 136, type at 156, link name at
  // 157.
  EXPECT_EQ(testing_support::octal(es[0].block, 136, 12), 1700000001);  // rounded to nearest
  EXPECT_EQ(testing_support::octal(es[0].block, 108, 8), ::getuid());
  EXPECT_EQ(testing_support::field(es[1].block, 157, 100), "no/such/target");
  EXPECT_EQ(es[2].type(), '6');
  EXPECT_EQ(testing_support::octal(es[2].block, 100, 8), 0640);

  struct stat st;
  ASSERT_EQ(::stat(b.path.c_str(), &st), 0);
  // The bundle is readable and writable by its owner only, and is named nimb-exec-*.tar.gz inside
  // TMPDIR.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string file = fs::path(b.path).filename().string();
  EXPECT_EQ(file.rfind("nimb-exec-", 0), 0u);
  EXPECT_EQ(file.substr(file.size() - 7), ".tar.gz");
  EXPECT_EQ(fs::path(b.path).parent_path(), tmp);
}

TEST_F(BundleTest, HashFollowsContentNotMetadata) {
  put(tree / "src" / "main.c", "int main;\n");
  put(tree / "run.sh", "echo\n");
  fs::create_symlink("src/main.c", tree / "link");
  // Two bundles of an unchanged tree match byte for byte as well as by hash.
  Bundle first = bundle(tree);
  Bundle again = bundle(tree);
  EXPECT_EQ(again.hash, first.hash);
  EXPECT_EQ(readFile(again.path), readFile(first.path));  // byte for byte

  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "run.sh").c_str(), times, 0), 0);
  fs::permissions(tree / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  // A new mtime and an added exec bit change the tar headers, so the bytes differ, but the hash
  // leaves both out.
  Bundle touched = bundle(tree);
  EXPECT_EQ(touched.hash, first.hash);
  EXPECT_NE(readFile(touched.path), readFile(first.path));

  struct Change {
    const char* what;
    std::function<void()> apply, undo;
  } changes[] = {
      {"one byte", [&] { put(tree / "run.sh", "echO\n"); }, [&] { put(tree / "run.sh", "echo\n"); }},
      {"rename", [&] { fs::rename(tree / "run.sh", tree / "run2.sh"); },
       [&] { fs::rename(tree / "run2.sh", tree / "run.sh"); }},
      {"link target", [&] { fs::remove(tree / "link"); fs::create_symlink("src/x", tree / "link"); },
       [&] { fs::remove(tree / "link"); fs::create_symlink("src/main.c", tree / "link"); }},
  };
  // Each content change must move the hash, and undoing it must bring the hash back, even though
  // put also rewrote the file's mtime.
  for (const Change& c : changes) {
    c.apply();
    EXPECT_NE(bundle(tree).hash, first.hash) << c.what;
    c.undo();
    EXPECT_EQ(bundle(tree).hash, first.hash) << c.what;
  }
}

TEST_F(BundleTest, EmptyDirectoryIsAValidEmptyArchive) {
  Bundle b = bundle(tree);
  EXPECT_EQ(b.count, 0);
  // No entries means no records, so the hash is that of empty input, and the archive is only the
  // two zero blocks that end a tar.
  EXPECT_EQ(b.hash, sha256Hex(""));
  EXPECT_EQ(gunzip(readFile(b.path)), std::string(1024, '\0'));
}

TEST_F(BundleTest, ReportsPathsAndBytesAsItGoes) {
  constexpr int64_t kBig = 300 * 1024;  // more than one copy chunk
  put(tree / "a", std::string(kBig, 'a'));
  put(tree / "b", "bb");
  fs::create_symlink("a", tree / "l");
  std::vector<std::pair<int64_t, int64_t>> seen;
  BundleOptions opts;
  opts.progress = [&](int64_t paths, int64_t bytes) { seen.emplace_back(paths, bytes); };
  Expected<Bundle> b = bundleDir(tree.string(), opts);
  ASSERT_TRUE(b.ok()) << b.error().text;
  ASSERT_FALSE(seen.empty());
  // The last report covers every listed path and all file bytes; the symlink adds none.
  EXPECT_EQ(seen.back(), std::make_pair(b->count, kBig + 2));
  // Pairs compare by paths first, then by bytes.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The large file shows up while it is still being copied.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) {
    // a sorts first, so a report with no path finished but some bytes copied comes from inside
    // that file.
    return s.first == 0 && s.second > 0 && s.second < kBig;
  }));
}

TEST_F(BundleTest, FileThatChangesSizeWhileCopiedFailsTheEntry) {
  put(tree / "f", "0123456789");
  // 4 is below the file's 10 bytes and 16 above it: the first must report growth, the second a
  // short read.
  for (int64_t recorded : {4, 16}) {
    // An in-memory tar writer, so copyBody is tested without bundling a tree.
    StringSink out;
    TarWriter tw(out);
    TarHeader h;
    h.name = "f";
    h.size = recorded;  // what lstat saw before the file changed
    ASSERT_TRUE(tw.writeHeader(h).ok());
    int fd = ::open((tree / "f").c_str(), O_RDONLY);
    Sha256 digest;
    Status st = copyBody(fd, (tree / "f").string(), tw, digest);
    ::close(fd);
    ASSERT_FALSE(st.ok()) << recorded;
    EXPECT_NE(st.error().text.find(recorded == 4 ? "grew beyond" : "short of"), std::string::npos);
  }
}

TEST_F(BundleTest, FailureLeavesNoTemporaryFile) {
  // Writing the archive fails once it passes 4 KiB: an incompressible file
  // gets it there. The limit is set in a child, with SIGXFSZ ignored as the
  // entry does, so that the writer sees EFBIG rather than dying.
  std::string noise;
  // A linear congruential step whose top byte feeds the file: 64 KiB of bytes gzip cannot shrink
  // under the 4 KiB limit.
  for (uint32_t x = 1; noise.size() < 64 * 1024; x = x * 1103515245 + 12345) noise += static_cast<char>(x >> 24);
  put(tree / "noise", noise);
  Child c = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small;
    ::getrlimit(RLIMIT_FSIZE, &small);
    // Only the soft limit drops; writing past it fails with EFBIG because SIGXFSZ is ignored.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    Expected<Bundle> b = bundleDir(tree.string());
    return b.ok() ? std::string("bundled") : b.error().text;
  });
  // Status 0 means f returned and its whole text reached the parent; a child killed by SIGXFSZ
  // would fail here.
  ASSERT_EQ(c.status, 0) << "the child did not end normally";
  const std::string& text = c.text;
  EXPECT_NE(text.find("file too large"), std::string::npos) << text;
  // The error starts with write and the bundle's path in tmp, and tempFiles then shows the partial
  // file was removed.
  EXPECT_EQ(text.rfind("write " + tmp.string() + "/nimb-exec-", 0), 0u) << text;
  EXPECT_EQ(tempFiles(), 0u);

  // A TMPDIR that does not exist makes creating the file fail, and the message shows the name
  // pattern.
  setenv("TMPDIR", (base_ / "missing").c_str(), 1);
  Expected<Bundle> b = bundleDir(tree.string());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text,
            "create " + (base_ / "missing" / "nimb-exec-*.tar.gz").string() + ": no such file or directory");
}

TEST_F(BundleTest, UnreadableFileStopsBundling) {
  put(tree / "secret", "x");
  fs::permissions(tree / "secret", fs::perms::none);
  testing_support::giveToNobody(base_);  // root opens every file
  // Run as nobody, opening the unreadable file ends bundling, and the half-written bundle is
  // removed.
  EXPECT_EQ(testing_support::asNobody([&] {
              Expected<Bundle> b = bundleDir(tree.string());
              return b.ok() ? std::string("bundled") : b.error().text;
            }),
            "open " + (tree / "secret").string() + ": permission denied");
  EXPECT_EQ(tempFiles(), 0u);
}

TEST_F(BundleTest, ContentHashReadBackFromTheBytes) {
  // 70000 bytes span many blocks and end with padding; the 120-byte name and the 150-byte link
  // target exceed the header's 100-byte fields; the fifo gives a mode record and the empty file a
  // zero-length body.
  put(tree / "a.txt", std::string(70000, 'a'));
  put(tree / std::string(120, 'n'), "long name");
  fs::create_symlink(std::string(150, 't'), tree / "l");
  ASSERT_EQ(::mkfifo((tree / "p").c_str(), 0600), 0);
  put(tree / "empty", "");
  Bundle b = bundle(tree);
  std::string bytes = readFile(b.path);

  // Feeds the bytes to a fresh ContentHasher in pieces of the given size, then closes it.
  auto hashOf = [](const std::string& data, size_t piece) -> Expected<std::string> {
    ContentHasher h;
    for (size_t i = 0; i < data.size(); i += piece) {
      NIMB_TRY(h.write(data.data() + i, std::min(piece, data.size() - i)));
    }
    NIMB_TRY(h.close());
    return h.hash();
  };
  // Pieces of 1 byte, of 7 bytes, and one piece larger than the file must all give the hash
  // bundleDir computed.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    Expected<std::string> got = hashOf(bytes, piece);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(*got, b.hash) << piece;
  }

  // Damaged or cut bytes are no bundle.
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x55;
  EXPECT_FALSE(hashOf(flipped, 4096).ok());
  // Cutting 9 bytes removes the 8-byte gzip trailer and a byte before it.
  EXPECT_FALSE(hashOf(bytes.substr(0, bytes.size() - 9), 4096).ok());
  EXPECT_FALSE(hashOf(bytes + "x", 4096).ok());
  EXPECT_FALSE(hashOf("not gzip at all", 4096).ok());
}

TEST_F(BundleTest, SameBytesWhateverTheThreadCount) {
  std::string text;
  // The text spans more than three compression blocks and b.c is one block plus 5 bytes, so the
  // work divides across blocks and threads.
  for (int i = 0; text.size() < 3 * kGzipBlock; i++) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  put(tree / "big.txt", text);
  put(tree / "src" / "a.c", "int a;\n");
  put(tree / "src" / "b.c", text.substr(0, kGzipBlock + 5));
  fs::create_symlink("src/a.c", tree / "link");
  Bundle one = bundleWith(tree, 1);
  std::string bytes = readFile(one.path);
  for (unsigned threads : {2u, 8u}) {
    Bundle many = bundleWith(tree, threads);
    EXPECT_EQ(many.hash, one.hash) << threads;
    // Thread counts change neither the hash nor a single byte.
    EXPECT_TRUE(readFile(many.path) == bytes) << threads;
  }
  const std::vector<std::string> want = {"big.txt", "link", "src/a.c", "src/b.c"};
  EXPECT_EQ(names(parseTar(gunzip(bytes))), want);
  // The system's own tools take it as one sound member and archive.
  auto gz = runProcess({"gzip", "-t", one.path});
  ASSERT_TRUE(gz.ok());
  EXPECT_EQ(gz->exitStatus, 0);
  auto listed = runProcess({"tar", "-tzf", one.path});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->exitStatus, 0);
  // tar lists the entries in the same byte order.
  EXPECT_EQ(listed->out, "big.txt\nlink\nsrc/a.c\nsrc/b.c\n");
}

TEST_F(BundleTest, CancelStopsAtOnceAndLeavesNothing) {
  // A large sparse file: copying all of it would take many chunks.
  constexpr off_t kLarge = off_t{64} << 20;
  {
    // ftruncate extends the file without writing data, so 64 MiB of zeros cost no disk space.
    int fd = ::open((tree / "large").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kLarge), 0);
    ::close(fd);
  }
  put(tree / "small", "s");
  struct Case {
    const char* when;
    bool before;  // cancelled before bundling starts, else once copying began
  } cases[] = {{"before the first path", true}, {"inside a large file", false}};
  for (const Case& c : cases) {
    Context ctx;
    if (c.before) ctx.cancel();
    int64_t copied = 0;
    BundleOptions opts;
    opts.ctx = &ctx;
    // Cancels on the first report with bytes copied, which come from large, since it sorts before
    // small.
    opts.progress = [&](int64_t, int64_t bytes) {
      copied = bytes;
      if (bytes > 0) ctx.cancel();
    };
    Expected<Bundle> b = bundleDir(tree.string(), opts);
    ASSERT_FALSE(b.ok()) << c.when;
    EXPECT_EQ(b.error().kind, ErrorKind::Cancelled) << c.when;
    EXPECT_EQ(b.error().text, "context canceled") << c.when;
    // Cancelled in advance, nothing is copied; cancelled mid-file, copying stops within 256 KiB
    // because the context is checked before every chunk.
    EXPECT_LE(copied, c.before ? 0 : 256 * 1024) << c.when;
    EXPECT_EQ(tempFiles(), 0u) << c.when;
  }
}

TEST_F(BundleTest, SpecialBitsAndMtimeRounding) {
  constexpr time_t kBase = 1700000000;
  struct Row {
    const char* what;
    bool fifo;
    mode_t mode;
    long nsec;
    int64_t wantMtime;
    const char* modeText;  // the hash's mode record for a fifo
  } rows[] = {
      {"setuid file", false, 04755, 0, kBase, nullptr},
      {"setgid file", false, 02750, 0, kBase, nullptr},
      {"sticky file", false, 01644, 0, kBase, nullptr},
      {"setgid fifo", true, 02660, 0, kBase, "pgrw-rw----"},
      {"fifo with all three", true, 07640, 0, kBase, "pugtrw-r-----"},
      {"just under half a second", false, 0644, 499999999, kBase, nullptr},
      {"half a second", false, 0644, 500000000, kBase + 1, nullptr},
      {"just under a second", true, 0600, 999999999, kBase + 1, "prw-------"},
  };
  // Each row gets its own directory, so every bundle holds the single entry e.
  int i = 0;
  for (const Row& r : rows) {
    fs::path dir = tree / std::to_string(i++);
    fs::path p = dir / "e";
    if (r.fifo) {
      fs::create_directories(dir);
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << r.what;
    } else {
      put(p, "body");
    }
    // chmod is not masked by the umask, and it sets the setuid, setgid and sticky bits as well.
    ASSERT_EQ(::chmod(p.c_str(), r.mode), 0) << r.what;
    struct timespec times[2] = {{0, UTIME_OMIT}, {kBase, r.nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << r.what;

    Bundle b = bundle(dir);
    auto es = entries(b);
    ASSERT_EQ(es.size(), 1u) << r.what;
    // The header's mode field keeps the special bits for files and fifos alike.
    EXPECT_EQ(testing_support::octal(es[0].block, 100, 8), static_cast<int64_t>(r.mode)) << r.what;
    // Mtime rounds to the nearest second, halves up: .499999999 stays, while .5 and .999999999 add
    // one.
    EXPECT_EQ(testing_support::octal(es[0].block, 136, 12), r.wantMtime) << r.what;
    // Special bits enter the hash through a fifo's mode record only.
    std::string record = r.fifo ? std::string("mode:") + r.modeText : "file:" + sha256Hex("body");
    EXPECT_EQ(b.hash, sha256Hex(std::string("e\0", 2) + record + std::string(1, '\0'))) << r.what;
    fs::remove(b.path);
  }
}

TEST_F(BundleTest, RepositoryConfigRunsNoProgram) {
  git(tree, {"init", "-q"});
  put(tree / "a", "a");
  git(tree, {"add", "."});
  git(tree, {"commit", "-q", "-m", "init"});
  fs::path marker = base_ / "ran";
  fs::path hook = base_ / "hook.sh";
  put(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  // git runs the program named by core.fsmonitor when it reads the index, as the next lines prove.
  git(tree, {"config", "core.fsmonitor", hook.string()});
  // The fixture bites: git left to itself runs the hook.
  ASSERT_TRUE(runProcess({"git", "-C", tree.string(), "ls-files"}).ok());
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);

  // Neither the work-tree check nor the listing behind bundling runs the hook, yet the tracked
  // file is still bundled.
  ASSERT_TRUE(insideWorkTree(tree.string()));
  Bundle b = bundle(tree);
  EXPECT_EQ(names(entries(b)), std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::exists(marker));
}

// The text is the type letters (d directory, D device plus c for a character device, p fifo), then
// u, g and t for setuid, setgid and sticky, then nine rwx characters; a plain file with none of
// these starts with -.
TEST(ModeText, LettersInFixedOrder) {
  struct {
    mode_t mode;
    const char* want;
  } cases[] = {
      {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFDIR | 01777, "dtrwxrwxrwx"},
      {S_IFIFO | 0600, "prw-------"},
      {S_IFDIR | 06755, "dugrwxr-xr-x"},
      {S_IFREG | 0, "----------"},
  };
  for (const auto& c : cases) EXPECT_EQ(modeText(c.mode), c.want) << c.want;
}

}  // namespace
}  // namespace nimb
