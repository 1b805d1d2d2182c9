#pragma once
// Working-tree bundles of the local control plane, filed by content hash:
// the lookup answers 404 for an unknown hash, the upload checks that the
// bytes carry the hash they are filed under.

#include <httplib.h>

namespace nimb::devserver {

struct Store;

void mountSource(httplib::Server& srv, Store& s);

}  // namespace nimb::devserver
