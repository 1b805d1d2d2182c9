#pragma once
// Offline lint: compile a repository's workflow files locally and report.

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"
#include "workflows/model.h"

namespace nimb {

// One file's lint result.
struct lintFile {
  std::string Path;
  std::string Name;
  std::vector<std::string> Events;
  bool Valid = false;
  int Jobs = 0;
  int Steps = 0;
  std::vector<std::string> RunsOn;
  std::vector<std::string> Uses;
  std::vector<workflows::Diagnostic> Errors;
  std::vector<workflows::Diagnostic> Warnings;
  std::vector<workflows::Diagnostic> Infos;
};

using Resolver = std::function<Expected<std::string>(const std::string& uses)>;

// Remote reusable workflows of one lint run: each reference is fetched once,
// by whichever file asks first; files asking meanwhile wait for that answer.
class RemoteCache {
 public:
  Expected<std::string> get(const std::string& uses,
                          const std::function<Expected<std::string>()>& fetch);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_future<Expected<std::string>>> fetched_;
};

// The bytes of a workflow file under root. Refuses, with a one-line error,
// a file whose real path leaves root (through a symbolic link), anything
// but a regular file (without blocking on a FIFO), and a file larger than
// the compiler accepts (naming its size).
Expected<std::string> readWorkflowFile(const std::string& root, const std::string& path);
std::vector<std::string> findWorkflows(const std::string& dir);
// cache: shared remote fetches (null: each file fetches its own).
lintFile lintOne(const std::string& dir, const std::string& path,
                 const std::string& defaultImage, RemoteCache* cache = nullptr);

// A workflow file and the repository directory its local references start at.
struct lintTarget {
  std::string dir;
  std::string path;
};

// Lints every target on up to `threads` threads; results in the targets' order.
std::vector<lintFile> lintAll(const std::vector<lintTarget>& targets,
                              const std::string& defaultImage, unsigned threads);
void printLintFile(std::ostream& out, const lintFile& f);
nlohmann::ordered_json lintFileToJSON(const lintFile& f);
int countBroken(const std::vector<lintFile>& files);
std::string envOr(const char* key, const std::string& fallback);
Resolver makeResolver(const std::string& repoRoot, RemoteCache* cache = nullptr);

}  // namespace nimb
