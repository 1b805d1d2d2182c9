#pragma once
// Where a redirect may take a request, and what travels with it. Redirects
// are followed here rather than by libcurl so that the credential rule is
// ours: the bearer token goes on to the same host, also when the server
// moves it from http up to https, and nowhere else; a request body (a
// password, for sign-in) is never sent to another host or down to http.

#include <string>

#include "support/error.h"

namespace nimb {

struct RedirectPlan {
  bool follow = false;  // false: the redirect answer is the final answer
  bool keepAuth = false;
  bool keepBody = false;
  std::string method;   // the method of the next request
};

// The plan for an answer with status to the address to (absolute, from the
// Location header) of a request from with method and, when hasBody, a body.
// An address that is not http or https is an error.
Expected<RedirectPlan> planRedirect(const std::string& from, const std::string& to,
                                  long status, const std::string& method, bool hasBody);

}  // namespace nimb
