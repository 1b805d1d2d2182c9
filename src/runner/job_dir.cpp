/*
 * Creates and removes a job's private folder tree. makeJobDir ensures that <workRoot>/jobs exists,
 * claims a new folder with a random suffix through mkdir's exclusive creation, and then makes its
 * four subfolders, each 0700. removeJobDir deletes the tree and ignores errors.
 */
#include "runner/job_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "support/oserror.h"

namespace nimb::runner {
namespace {

namespace fs = std::filesystem;

// Keeps letters, digits, '-', '_' and '.' of a job key for a folder name.
std::string folderName(const std::string& s) {
  // Every other character becomes '_', so "test (linux)" gives "test__linux_". The result stops at
  // 48 characters.
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    out += ok ? c : '_';
    if (out.size() >= 48) break;
  }
  // A leading 'j' keeps the name from being empty or starting with a dot, so ".." gives "j..".
  if (out.empty() || out[0] == '.') out.insert(out.begin(), 'j');
  return out;
}

Status makePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return osError("mkdir", path, errno);
  // mkdir's mode is cut by the umask; the owner needs all three.
  ::chmod(path.c_str(), 0700);
  return Status::OK();
}

}  // namespace

Expected<Paths> makeJobDir(const std::string& workRoot, const std::string& jobName) {
  if (workRoot.empty()) return errorf("no work folder given");
  std::error_code ec;
  fs::create_directories(workRoot + "/jobs", ec);
  if (ec) return errorf("work folder \"{}\": {}", workRoot, ec.message());
  ::chmod(workRoot.c_str(), 0700);
  ::chmod((workRoot + "/jobs").c_str(), 0700);
  std::string root = fs::absolute(workRoot, ec).lexically_normal().string();
  std::random_device rd;
  // Up to 16 tries with suffixes 0 to 999999. EEXIST means the name is taken, so a new number is
  // drawn; any other mkdir error ends the call.
  for (int attempt = 0; attempt < 16; attempt++) {
    std::string dir = root + "/jobs/" + folderName(jobName) + "-" + std::to_string(rd() % 1000000);
    if (::mkdir(dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return osError("mkdir", dir, errno);
    }
    ::chmod(dir.c_str(), 0700);
    // The order of the four subfolders follows the field order of Paths.
    Paths p{dir, dir + "/workspace", dir + "/temp", dir + "/files", dir + "/tool-cache"};
    for (const std::string* d : {&p.workspace, &p.temp, &p.files, &p.toolCache})
      NIMB_TRY(makePrivateDir(*d));
    return p;
  }
  return errorf("work folder \"{}\": no free job folder name", workRoot);
}

void removeJobDir(const Paths& paths) {
  std::error_code ec;
  fs::remove_all(paths.jobDir, ec);
}

}  // namespace nimb::runner
