#pragma once
// tar.gz archives for checkout, artifacts and caches. Extraction refuses
// what could write outside its folder (absolute names, "..", writing
// through a symbolic link) and skips devices and FIFOs.

#include <string>
#include <vector>

#include "support/error.h"

namespace nimb::runner {

// Unpacks the tar (gzip or not) at file into dir, which must exist.
Status extractArchive(const std::string& file, const std::string& dir);

// Writes a tar.gz at out holding each of paths (files, symbolic links as
// links) under its name relative to root.
Status createArchive(const std::string& root, const std::vector<std::string>& paths,
                     const std::string& out);

}  // namespace nimb::runner
