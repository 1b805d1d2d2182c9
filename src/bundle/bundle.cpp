/*
 * Packs a directory into a gzip-compressed tar in a new temporary file and computes a content hash
 * alongside it. The listed paths are written in order through a TarWriter over a GzipSink over the
 * FileSink, while a SHA-256 digest records each path with its link target, mode or file-content
 * hash. Close order matters: tar, then gzip, then the file, so each layer flushes into the next
 * before it closes. On any failure the temporary file is closed and removed; on success the caller
 * gets its path, the number of listed paths and the digest.
 */
#include "bundle/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bundle/entry.h"
#include "bundle/file_list.h"
#include "bundle/file_sink.h"
#include "bundle/gzip_sink.h"
#include "support/cleanpath.h"
#include "support/cores.h"
#include "support/oserror.h"
#include "support/unique_fd.h"

namespace nimb {
namespace {

constexpr size_t kCopyBuffer = 128 * 1024;

std::string tempDir() {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

// A new file from the pattern nimb-exec-*.tar.gz, created exclusively with
// permissions 0600.
Expected<std::unique_ptr<FileSink>> createTemp(std::string& path) {
  std::string tmpl = joinPath(tempDir(), "nimb-exec-XXXXXX.tar.gz");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // The 7 is the length of the ".tar.gz" suffix that follows the XXXXXX mkostemps replaces.
  int fd = ::mkostemps(buf.data(), 7, O_CLOEXEC);
  if (fd < 0) return osError("create", joinPath(tempDir(), "nimb-exec-*.tar.gz"), errno);
  path = buf.data();
  return std::make_unique<FileSink>(fd, path);
}

// The terminating NUL is hashed too, so "ab" then "c" differs from "a" then "bc".
void record(Sha256& h, const std::string& text) { h.update(text.data(), text.size() + 1); }

// Running totals for the caller's progress report.
struct Tally {
  // A reference to the caller's callback; an empty one is never called.
  const BundleProgress& report;
  int64_t paths = 0;
  int64_t bytes = 0;

  void copied(size_t n) {
    bytes += static_cast<int64_t>(n);
    if (report) report(paths, bytes);
  }
  void pathDone() {
    paths++;
    if (report) report(paths, bytes);
  }
};

// Writes one listed path; a path that vanished, whose link cannot be read or
// whose type a bundle does not carry is skipped.
Status addPath(const std::string& dir, const std::string& rel, TarWriter& tw,
               Sha256& digest, IdNames& ids, const Context* ctx, Tally& tally) {
  std::string full = joinPath(dir, rel);
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return Status();
  std::string link;
  if (S_ISLNK(st.st_mode)) {
    // If readlink fills the buffer entirely, the target may be truncated, so the path is skipped.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 4096);
    ssize_t n = ::readlink(full.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) == buf.size()) return Status();
    link.assign(buf.data(), static_cast<size_t>(n));
  }
  std::optional<TarHeader> h = headerFromStat(st, link, ids);
  if (!h) return Status();
  h->name = rel;
  NIMB_TRY(tw.writeHeader(*h));
  // The digest gets the path first, then a "symlink:", "mode:" or "file:" record, so both name and
  // content changes alter the hash.
  record(digest, rel);
  if (S_ISLNK(st.st_mode)) {
    record(digest, "symlink:" + link);
    return Status();
  }
  if (!S_ISREG(st.st_mode)) {
    record(digest, "mode:" + modeText(st.st_mode));
    return Status();
  }
  // The entry was a regular file when examined: never follow a link or
  // block on a pipe that replaced it since.
  UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return osError("open", full, errno);
  Sha256 body;
  NIMB_TRY(copyBody(fd.get(), full, tw, body, ctx, [&tally](size_t n) { tally.copied(n); }));
  record(digest, "file:" + body.hexDigest());
  return Status();
}

Status writeAll(const std::string& dir, const std::vector<std::string>& paths,
                FileSink& file, Sha256& digest, const BundleOptions& opts) {
  // A threads value of 0 means using all usable cores.
  unsigned threads = opts.threads > 0 ? opts.threads : usableCores();
  Expected<std::unique_ptr<GzipSink>> gz = GzipSink::create(file, threads);
  NIMB_TRY(gz);
  TarWriter tw(**gz);
  IdNames ids;
  Tally tally{opts.progress};
  for (const std::string& rel : paths) {
    // Cancellation is checked before each path, and copyBody checks between chunks.
    if (opts.ctx != nullptr && opts.ctx->done()) return opts.ctx->err();
    NIMB_TRY(addPath(dir, rel, tw, digest, ids, opts.ctx, tally));
    tally.pathDone();
  }
  NIMB_TRY(tw.close());
  NIMB_TRY((*gz)->close());
  return file.close();
}

}  // namespace

// Each chunk is hashed, written to the tar entry and reported; EINTR retries the read, and a zero
// read ends the entry.
Status copyBody(int fd, const std::string& path, TarWriter& tw, Sha256& digest,
                const Context* ctx, const std::function<void(size_t)>& copied) {
  std::vector<char> buf(kCopyBuffer);
  for (;;) {
    // Between chunks, so an interrupt ends a large file's copy at once.
    if (ctx != nullptr && ctx->done()) return ctx->err();
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    digest.update(buf.data(), static_cast<size_t>(n));
    NIMB_TRY(tw.write(buf.data(), static_cast<size_t>(n)));
    if (copied) copied(static_cast<size_t>(n));
  }
  return tw.endEntry();
}

Expected<Bundle> bundleDir(const std::string& dir, const BundleOptions& opts) {
  Expected<std::vector<std::string>> paths = listBundleFiles(dir);
  NIMB_TRY(paths);
  Bundle b;
  Expected<std::unique_ptr<FileSink>> file = createTemp(b.path);
  NIMB_TRY(file);
  Sha256 digest;
  Status st = writeAll(dir, *paths, **file, digest, opts);
  // Whatever failed, the partial file is closed and unlinked so no temporary file is left behind.
  if (!st.ok()) {
    (void)(*file)->close();
    ::unlink(b.path.c_str());
    return st.error();
  }
  // count is the number of listed paths, including those skipped because they vanished or had an
  // unsupported type.
  b.count = static_cast<int64_t>(paths->size());
  b.hash = digest.hexDigest();
  return b;
}

}  // namespace nimb
