#pragma once
// Address building: the query's form encoding and the address check.

#include <string>

#include "client/client.h"
#include "support/error.h"

namespace nimb {

// Keys in sorted order, each key and value form-encoded (a blank as "+"),
// a key repeated for each of its values.
std::string formEncode(const Query& q);
// Fails with a parse error when the address is not an absolute http or
// https URL.
Status checkURL(const std::string& url);

}  // namespace nimb
