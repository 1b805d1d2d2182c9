/*
 * Builds a tar header from lstat results and renders a mode as text, resolving owner and group
 * names through a per-object cache so each id costs at most one system lookup.
 */
#include "bundle/entry.h"

#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>

#include <vector>

namespace nimb {

std::string IdNames::user(uid_t uid) {
  auto it = users_.find(uid);
  if (it != users_.end()) return it->second;
  // A lookup that fails for any reason is cached as an empty name too, so an unknown id is not
  // looked up again.
  std::vector<char> buf(16384);
  struct passwd pw, *res = nullptr;
  std::string name;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) name = res->pw_name;
  users_[uid] = name;
  return name;
}

std::string IdNames::group(gid_t gid) {
  auto it = groups_.find(gid);
  if (it != groups_.end()) return it->second;
  std::vector<char> buf(16384);
  struct group gr, *res = nullptr;
  std::string name;
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) == 0 && res) name = res->gr_name;
  groups_[gid] = name;
  return name;
}

std::optional<TarHeader> headerFromStat(const struct stat& st, const std::string& link,
                                        IdNames& ids) {
  TarHeader h;
  // Size is set only for regular files and the link target only for symlinks; other types keep the
  // header's defaults.
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: h.type = TarType::Regular; h.size = st.st_size; break;
    case S_IFLNK: h.type = TarType::Symlink; h.linkname = link; break;
    case S_IFDIR: h.type = TarType::Directory; break;
    case S_IFCHR: h.type = TarType::CharDevice; break;
    case S_IFBLK: h.type = TarType::BlockDevice; break;
    case S_IFIFO: h.type = TarType::Fifo; break;
    default: return std::nullopt;
  }
  // Keeps the permission, set-id and sticky bits, dropping the file-type bits that the tar type
  // already records.
  h.mode = st.st_mode & 07777;
  h.uid = st.st_uid;
  h.gid = st.st_gid;
  h.uname = ids.user(st.st_uid);
  h.gname = ids.group(st.st_gid);
  // Nearest whole second; the nanoseconds are never negative.
  h.mtime = st.st_mtim.tv_sec + (st.st_mtim.tv_nsec >= 500000000 ? 1 : 0);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    h.devmajor = major(st.st_rdev);
    h.devminor = minor(st.st_rdev);
  }
  return h;
}

std::string modeText(mode_t m) {
  // Built in a fixed buffer: appending to a std::string here trips a false
  // -Wrestrict of g++ 12 at -O3.
  char buf[16];
  // At most five letters can precede the nine permission characters (a character device gets D, u,
  // g, c, t), so 16 bytes are enough.
  size_t n = 0;
  if (S_ISDIR(m)) buf[n++] = 'd';
  if (S_ISCHR(m) || S_ISBLK(m)) buf[n++] = 'D';
  if (S_ISFIFO(m)) buf[n++] = 'p';
  if (m & S_ISUID) buf[n++] = 'u';
  if (m & S_ISGID) buf[n++] = 'g';
  if (S_ISCHR(m)) buf[n++] = 'c';
  if (m & S_ISVTX) buf[n++] = 't';
  if (n == 0) buf[n++] = '-';
  const char rwx[] = "rwxrwxrwx";
  // Tests bits 0400 down to 01, one per position: for 0750 the first three give rwx, the next r-x,
  // and the last three all -.
  for (int i = 0; i < 9; i++) buf[n++] = (m & (0400 >> i)) ? rwx[i] : '-';
  return std::string(buf, n);
}

}  // namespace nimb
