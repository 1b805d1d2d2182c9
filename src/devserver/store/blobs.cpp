/*
 * Stores large bodies as randomly named files in one folder. A BlobWriter owns a temporary ".tmp-"
 * file created with O_EXCL. Its commit optionally fsyncs the file, renames it to a fresh
 * 32-hex-digit name and, when flushing, fsyncs the folder so the rename lasts. A writer dropped
 * before commit closes and unlinks its temporary file. read and remove accept only names that
 * validName passes, so no slash or dot-dot can reach them, and sweep deletes everything not kept,
 * temporary files included.
 */
#include "devserver/store/blobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devserver/store/crypto.h"
#include "support/oserror.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace nimb::devserver::store {

namespace {

// 16 random bytes print as 32 hex digits, the form validName accepts.
std::string newName() { return toHex(randomBytes(16)); }

// fsync on the folder itself is what makes a rename inside it last.
Status syncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return osError("open", dir, errno);
  if (::fsync(fd.get()) != 0) return osError("sync", dir, errno);
  return Status();
}

}  // namespace

bool BlobDir::validName(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

BlobWriter::~BlobWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Status BlobWriter::write(const char* data, size_t n) {
  return writeAll(fd_, std::string_view(data, n), tmp_);
}

Expected<std::string> BlobWriter::commit() {
  bool flush = dir_.durability() == Durability::Flushed;
  if (flush && ::fsync(fd_) != 0) return osError("sync", tmp_, errno);
  int rc = ::close(fd_);
  // fd_ is cleared before rc is checked, so the destructor never closes it a second time.
  fd_ = -1;
  if (rc != 0) return osError("close", tmp_, errno);
  std::string name = newName();
  std::string final = dir_.path() + "/" + name;
  // On failure tmp_ is still set, and the destructor unlinks the temporary file.
  if (::rename(tmp_.c_str(), final.c_str()) != 0) {
    return osError("rename", tmp_, errno);
  }
  // Once renamed the temporary name no longer exists, so clearing it keeps the destructor from
  // unlinking.
  tmp_.clear();
  if (flush) {
    Status st = syncDir(dir_.path());
    if (!st.ok()) {
      ::unlink(final.c_str());
      return st.error();
    }
  }
  return name;
}

Expected<std::unique_ptr<BlobWriter>> BlobDir::create() const {
  std::string tmp = path_ + "/.tmp-" + newName();
  // O_EXCL refuses an existing name, and mode 0600 keeps the file to its owner.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return osError("create", tmp, errno);
  return std::unique_ptr<BlobWriter>(new BlobWriter(*this, tmp, fd));
}

Expected<std::string> BlobDir::put(std::string_view bytes) const {
  Expected<std::unique_ptr<BlobWriter>> w = create();
  NIMB_TRY(w);
  NIMB_TRY((*w)->write(bytes.data(), bytes.size()));
  return (*w)->commit();
}

Expected<std::string> BlobDir::read(const std::string& name) const {
  if (!validName(name)) return errorf("bad stored file name");
  std::string p = path_ + "/" + name;
  std::ifstream in(p, std::ios::binary);
  if (!in) return osError("open", p, errno);
  std::ostringstream buf;
  buf << in.rdbuf();
  // A failed stream read is reported as EIO, since the stream keeps no errno of its own.
  if (in.bad()) return osError("read", p, EIO);
  return buf.str();
}

size_t BlobDir::sweep(const std::set<std::string>& keep) const {
  std::error_code ec;
  size_t removed = 0;
  // With ec set, a folder that cannot be opened ends the loop at once and nothing is removed.
  for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
    std::string name = e.path().filename().string();
    if (keep.count(name)) continue;
    if (std::filesystem::remove(e.path(), ec)) removed++;
  }
  return removed;
}

void BlobDir::remove(const std::string& name) const {
  // Names validName refuses are ignored silently.
  if (validName(name)) ::unlink((path_ + "/" + name).c_str());
}

}  // namespace nimb::devserver::store
