#pragma once
// The files named by a multi-line path input: each line a path or a glob,
// lines starting with "!" taking matches out again. The archive root is
// the deepest folder holding every line's search root (the part before
// the first wildcard; a plain file's folder; a folder itself).

#include <string>
#include <vector>

#include "runner/job_run.h"

namespace nimb::runner {

struct FileSet {
  std::string root;
  std::vector<std::string> files;  // absolute, sorted, no duplicates
};

// Artifacts root a plain folder at itself; caches at its parent, since a
// cache is restored before its folder exists and both ends must agree.
enum class RootRule { Artifact, Cache };

Expected<FileSet> collectFiles(const JobRun& job, const std::vector<std::string>& lines,
                             RootRule rule);

std::string searchRootOf(const JobRun& job, const std::vector<std::string>& lines,
                         RootRule rule);

}  // namespace nimb::runner
