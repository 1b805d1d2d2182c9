/*
 * Opens the state folder in a fixed order: the folder (a given path or a fresh temporary one), an
 * exclusive lock, the database and its migrations, the record statements, the blobs and logs
 * subfolders, and the key. Any failure returns early and destroys the half-built DataDir, so its
 * destructor must cope with every prefix of these steps.
 */
#include "devserver/store/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "devserver/store/crypto.h"
#include "devserver/store/schema.h"
#include "support/oserror.h"

namespace nimb::devserver::store {

namespace fs = std::filesystem;

namespace {

Status makeDir(const std::string& p) {
  // A path that already exists counts as success and keeps whatever mode it has; only a newly made
  // folder gets 0700.
  if (::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST) return Status();
  return osError("create", p, errno);
}

Status makeParents(const std::string& p) {
  std::error_code ec;
  fs::path parent = fs::path(p).parent_path();
  // Ancestors are made with the default mode under the umask; only the last component goes through
  // makeDir.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return errorf("create {}: {}", parent.string(), ec.message());
  return makeDir(p);
}

}  // namespace

std::string defaultDataPath() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative or empty XDG_STATE_HOME is ignored, and with no usable HOME the path becomes
  // ./.local/state/nimb-devserver under the working directory.
  if (xdg && *xdg == '/') return std::string(xdg) + "/nimb-devserver";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/nimb-devserver";
}

Expected<std::unique_ptr<DataDir>> DataDir::open(const DataOptions& o) {
  std::unique_ptr<DataDir> d(new DataDir());
  d->lifetime_ = o.lifetime;
  if (o.lifetime == Lifetime::Throwaway) {
    std::string tmpl = fs::temp_directory_path().string() + "/nimb-devserver-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return osError("create", tmpl, errno);
    d->path_ = tmpl;
  } else {
    d->path_ = o.path;
    NIMB_TRY(makeParents(d->path_));
  }
  std::string lock = d->path_ + "/lock";
  d->lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (d->lockFd_ < 0) return osError("open", lock, errno);
  // The lock is taken before the database is opened, and LOCK_NB makes a second server fail at
  // once instead of waiting; the descriptor stays open for the DataDir's life, which is what keeps
  // the lock held.
  if (::flock(d->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    return errorf("the data folder {} is in use by another nimb-devserver",
                  d->path_);
  }
  Expected<std::unique_ptr<Db>> db = Db::open(d->path_ + "/state.db");
  NIMB_TRY(db);
  d->db_ = std::move(*db);
  if (o.lifetime == Lifetime::Throwaway) {
    // Overrides the FULL sync that Db::open sets: a folder deleted on exit needs no durable
    // commits.
    NIMB_TRY(d->db_->exec("PRAGMA synchronous=OFF"));
  }
  NIMB_TRY(migrate(*d->db_));
  // Records prepares statements against the tables, so it can only open after migrate has created
  // them.
  Expected<std::unique_ptr<Records>> rec = Records::open(*d->db_);
  NIMB_TRY(rec);
  d->records_ = std::move(*rec);
  std::string blobs = d->path_ + "/blobs";
  NIMB_TRY(makeDir(blobs));
  d->blobs_ = std::make_unique<BlobDir>(
      blobs, o.lifetime == Lifetime::Throwaway ? Durability::None
                                               : Durability::Flushed);
  NIMB_TRY(makeDir(d->logsPath()));
  Expected<std::string> key = loadOrCreateKey(
      o.keyFile.empty() ? d->path_ + "/secret.key" : o.keyFile);
  NIMB_TRY(key);
  d->key_ = std::move(*key);
  return d;
}

DataDir::~DataDir() {
  // The record statements are finalized before the connection closes, since sqlite3_close fails
  // while prepared statements remain.
  records_.reset();
  db_.reset();
  if (lockFd_ >= 0) ::close(lockFd_);
  if (lifetime_ == Lifetime::Throwaway && !path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

}  // namespace nimb::devserver::store
