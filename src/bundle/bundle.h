#pragma once
// The working-tree bundle: a reproducible gzip-compressed tar file of the
// directory and a content hash over its entries' names, contents, link
// targets and special-file modes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "bundle/tar_writer.h"
#include "support/context.h"
#include "support/error.h"
#include "support/sha256.h"

namespace nimb {

struct Bundle {
  std::string path;   // the temporary file; the caller removes it
  int64_t count = 0;  // listed paths, skipped ones included
  std::string hash;   // 64 lowercase hexadecimal digits
};

// Bundling so far: listed paths handled (skipped ones included) and file
// bytes copied. Reported after every path and every copied chunk.
using BundleProgress = std::function<void(int64_t paths, int64_t bytes)>;

struct BundleOptions {
  // Bundling ends with the context's error soon after it is done; null:
  // never.
  const Context* ctx = nullptr;
  BundleProgress progress;
  // Compressing threads; 0: one per usable processor. The bundle's bytes
  // are the same whatever the number.
  unsigned threads = 0;
};

// dir is absolute. On error nothing is returned and no file is left behind.
Expected<Bundle> bundleDir(const std::string& dir, const BundleOptions& opts = {});

// Copies an open regular file into the current tar entry and its digest,
// through a fixed buffer, checking ctx (when given) before every chunk. A
// file whose length differs from the entry's recorded size (it changed
// since) is an error. copied hears of every chunk.
Status copyBody(int fd, const std::string& path, TarWriter& tw, Sha256& digest,
                const Context* ctx = nullptr,
                const std::function<void(size_t)>& copied = nullptr);

}  // namespace nimb
