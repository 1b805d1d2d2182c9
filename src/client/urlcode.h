#pragma once
// Address building: the query's form encoding and the address check.

#include <string>
#include <string_view>

#include "client/client.h"
#include "support/error.h"

namespace nimb {

// Keys in sorted order, each key and value form-encoded (a blank as "+"),
// a key repeated for each of its values.
std::string formEncode(const Query& q);
// The address as it may be printed: any "user:password@" before the host
// is removed, so an error line never shows a credential.
std::string redactURL(std::string_view url);
// Fails with a parse error when the address is not an absolute http or
// https URL.
Status checkURL(const std::string& url);

}  // namespace nimb
