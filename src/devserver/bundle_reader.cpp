/*
 * Reads one file out of a gzip-compressed tar held in memory. bundleReader keeps the bytes in a
 * shared_ptr, so every copy of the returned reader shares one buffer. Each call opens the archive
 * anew and walks its entries from the start until one path matches. Entry paths and requested
 * paths both lose their leading "./", so "./ci.yml" and "ci.yml" match each other. A damaged
 * archive, a non-regular entry, an entry over the limit, a short read or a missing path each
 * become an error.
 */
#include "devserver/bundle_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace nimb::devserver {

namespace {

// 1 << 20 is 1048576 bytes, the 1 MiB promised in the header.
constexpr la_int64_t kMaxFileBytes = 1 << 20;

std::string normalise(std::string p) {
  while (p.starts_with("./")) p.erase(0, 2);
  return p;
}

Expected<std::string> readFrom(const std::string& bundle, const std::string& want) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                           archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bundle.data(), bundle.size()) != ARCHIVE_OK)
    return errorf("the run's bundle cannot be read");
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return errorf("the run's bundle is damaged");
    // The first matching entry decides; later entries with the same path are never reached.
    if (normalise(archive_entry_pathname(e)) != want) continue;
    if (archive_entry_filetype(e) != AE_IFREG)
      return errorf("{} is not a regular file in the bundle", want);
    if (archive_entry_size(e) > kMaxFileBytes) return errorf("{} is too large", want);
    std::string out(static_cast<size_t>(archive_entry_size(e)), '\0');
    // The header's size sized the buffer, so anything less than a full read is an error.
    la_ssize_t n = archive_read_data(a.get(), out.data(), out.size());
    if (n < 0 || static_cast<size_t>(n) != out.size())
      return errorf("{} cannot be read from the bundle", want);
    return out;
  }
  return errorf("{} was not found in the run's bundle", want);
}

}  // namespace

SourceReader bundleReader(std::string bundle) {
  auto bytes = std::make_shared<const std::string>(std::move(bundle));
  return [bytes](const std::string& path) { return readFrom(*bytes, normalise(path)); };
}

}  // namespace nimb::devserver
