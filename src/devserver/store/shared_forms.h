#pragma once
// A migration: records written key by key become the records' shared form,
// which writes times as RFC 3339 texts and names a few keys otherwise.

#include "devserver/store/db.h"

namespace nimb::devserver::store {

// Rewrites every stored document that is still in the earlier form.
Status toSharedForms(Db& db);

}  // namespace nimb::devserver::store
