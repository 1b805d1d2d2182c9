#pragma once
// Which paths go into a bundle: what Git would consider part of the tree
// inside a work tree, every file below the directory otherwise.

#include <string>
#include <vector>

#include "support/error.h"

namespace nimb {

// True only when `git -C dir rev-parse --is-inside-work-tree` runs, exits 0
// and prints "true".
bool insideWorkTree(const std::string& dir);

// The paths to bundle, relative to dir, in bundle order.
Expected<std::vector<std::string>> listBundleFiles(const std::string& dir);

// The walk used outside a work tree: depth first, names in byte order, links
// not followed, ".git" directories left out, directories themselves not
// recorded. The first error stops it.
Expected<std::vector<std::string>> walkFiles(const std::string& dir);

}  // namespace nimb
