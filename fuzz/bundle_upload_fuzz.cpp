// Feeds arbitrary bytes to what the devserver runs an uploaded bundle
// through, in pieces as they come off the network: gzip and tar from a
// stranger must end in a clear error or a hash, never a crash, hang or
// unbounded growth.

#include <cstddef>
#include <cstdint>

#include "bundle/content_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nimb::ContentHasher h;
  const char* p = reinterpret_cast<const char*>(data);
  // The first byte picks the piece size, so splits land everywhere.
  size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  nimb::Status st;
  for (size_t at = 0; at < size && st.ok(); at += piece) {
    st = h.write(p + at, size - at < piece ? size - at : piece);
  }
  if (st.ok() && h.close().ok()) (void)h.hash();
  return 0;
}
