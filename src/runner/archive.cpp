/*
 * Packs and unpacks tar archives with libarchive. extractArchive canonicalises the target, then
 * reads each header, skips devices, FIFOs, sockets and nameless entries, refuses absolute names,
 * ".." parts and hard links that leave the folder, and rewrites every name to an absolute path
 * under the target before a disk writer with the secure flags creates it. createArchive writes a
 * gzip pax-restricted archive, naming each path relative to root, and addEntry stores regular
 * files with their bytes, directories, and symbolic links as links. The Reader and Writer handles
 * free themselves on every return path.
 */
#include "runner/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

// Read and write handles have separate free functions, hence two deleters.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

// libarchive may hold no message, so a fixed fallback keeps the error readable.
Error archiveError(const char* what, archive* a) {
  const char* msg = archive_error_string(a);
  return errorf("{}: {}", what, msg ? msg : "unknown error");
}

// Names are joined to the (canonical) target folder before they reach the
// writer, so absolute names are refused here, by name, rather than by the
// writer's flag; the writer still refuses ".." and any path through a link.
constexpr int kSecure = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

// Entries of these four types are skipped whole, neither created nor reported.
bool isDevice(archive_entry* e) {
  mode_t t = archive_entry_filetype(e);
  return t == AE_IFCHR || t == AE_IFBLK || t == AE_IFIFO || t == AE_IFSOCK;
}

// The entry's name joined to dir; extraction by absolute path keeps the
// process's working folder out of it (jobs run on several threads).
std::string targetPath(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

}  // namespace

Status extractArchive(const std::string& file, const std::string& target) {
  std::error_code ec;
  // canonical requires the folder to exist and resolves links in its own path, so the names joined
  // to dir below are absolute and fixed.
  std::string dir = fs::canonical(target, ec).string();
  if (ec) return errorf("extract: \"{}\": {}", target, ec.message());
  Reader in(archive_read_new());
  // Any compression filter libarchive supports is accepted; only tar and GNU tar formats are.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  if (archive_read_open_filename(in.get(), file.c_str(), 65536) != ARCHIVE_OK)
    return archiveError("open archive", in.get());
  Writer out(archive_write_disk_new());
  // ARCHIVE_EXTRACT_TIME restores modification times from the archive.
  archive_write_disk_set_options(out.get(), kSecure | ARCHIVE_EXTRACT_TIME);
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still yields a usable header, so only worse codes stop the extraction.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archiveError("read archive", in.get());
    if (isDevice(e)) continue;
    const char* name = archive_entry_pathname(e);
    if (!name || !*name) continue;
    std::string rel(name);
    // The secure flags refuse these too; checking first gives one clear line.
    if (rel[0] == '/') return errorf("archive entry \"{}\" has an absolute name", rel);
    // Any ".." component is refused, even one that stays inside: "a/../b" fails as well as
    // "a/../../x".
    for (const auto& part : fs::path(rel))
      if (part == "..") return errorf("archive entry \"{}\" leaves its folder", rel);
    archive_entry_set_pathname(e, targetPath(dir, name).c_str());
    // Hard links name another entry, relative to the archive root.
    if (const char* hl = archive_entry_hardlink(e)) {
      std::string target(hl);
      // A hard link target containing ".." anywhere is refused, so "a..b" is refused too; a target
      // that passes is joined to dir like the entry name.
      if (target.empty() || target[0] == '/' || target.find("..") != std::string::npos)
        return errorf("archive entry \"{}\" links outside its folder", rel);
      archive_entry_set_hardlink(e, targetPath(dir, hl).c_str());
    }
    r = archive_write_header(out.get(), e);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return errorf("extract \"{}\": {}", rel, archive_error_string(out.get()));
    // Directories, links and empty files have size 0 and skip the copy. The loop ends at
    // ARCHIVE_EOF; any other non-OK code is a read error.
    if (archive_entry_size(e) > 0) {
      const void* buf;
      size_t size;
      la_int64_t off;
      while ((r = archive_read_data_block(in.get(), &buf, &size, &off)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, off) != ARCHIVE_OK)
          return errorf("extract \"{}\": {}", rel, archive_error_string(out.get()));
      }
      if (r != ARCHIVE_EOF) return archiveError("read archive", in.get());
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return errorf("extract \"{}\": {}", rel, archive_error_string(out.get()));
  }
  // Closing the disk writer runs its deferred work, such as directory time fix-ups, so its failure
  // is reported.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archiveError("extract", out.get());
  return Status::OK();
}

namespace {

// Uses lstat so a symbolic link is stored as itself; its target is kept as read, so a relative
// target stays relative.
Status addEntry(archive* out, const fs::path& full, const std::string& name) {
  struct stat sb;
  if (::lstat(full.c_str(), &sb) != 0) return errorf("archive: cannot read \"{}\"", full.string());
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                             archive_entry_free);
  archive_entry_set_pathname(e.get(), name.c_str());
  archive_entry_copy_stat(e.get(), &sb);
  std::string link;
  if (S_ISLNK(sb.st_mode)) {
    link = fs::read_symlink(full).string();
    archive_entry_set_symlink(e.get(), link.c_str());
    archive_entry_set_size(e.get(), 0);
  } else if (!S_ISREG(sb.st_mode)) {
    archive_entry_set_size(e.get(), 0);
  }
  // Devices, FIFOs and sockets are left out without an error; only files, folders and links get a
  // header.
  if (!S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode) && !S_ISLNK(sb.st_mode)) return Status::OK();
  if (archive_write_header(out, e.get()) != ARCHIVE_OK) return archiveError("archive", out);
  if (S_ISREG(sb.st_mode)) {
    // Bytes are streamed in 64 KiB reads; the file is closed on both the write-error and the
    // normal path.
    FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) return errorf("archive: cannot read \"{}\"", full.string());
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      if (archive_write_data(out, buf, n) < 0) {
        std::fclose(f);
        return archiveError("archive", out);
      }
    }
    std::fclose(f);
  }
  return Status::OK();
}

}  // namespace

Status createArchive(const std::string& root, const std::vector<std::string>& paths,
                     const std::string& outFile) {
  Writer out(archive_write_new());
  // gzip output in the pax-restricted tar format, the combination extractArchive reads back.
  archive_write_add_filter_gzip(out.get());
  archive_write_set_format_pax_restricted(out.get());
  if (archive_write_open_filename(out.get(), outFile.c_str()) != ARCHIVE_OK)
    return archiveError("create archive", out.get());
  fs::path base(root);
  for (const std::string& p : paths) {
    fs::path full(p);
    // Lexically: a link is stored under its own name, not its target's.
    std::string name = full.lexically_relative(base).generic_string();
    if (name.empty() || name == "." || name.rfind("..", 0) == 0) return errorf("archive: \"{}\" is not under \"{}\"", p, root);
    NIMB_TRY(addEntry(out.get(), full, name));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archiveError("create archive", out.get());
  return Status::OK();
}

}  // namespace nimb::runner
