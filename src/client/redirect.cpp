/*
 * Decides whether and how to follow an HTTP redirect. originOf() parses each address with
 * libcurl's URL API into a lower-cased scheme, host and port. planRedirect() compares the two
 * origins and the status to choose the next request's method and whether the token and body go
 * with it.
 */
#include "client/redirect.h"

#include <memory>

#include "client/curl_lib.h"
#include "client/urlcode.h"
#include "support/quote.h"

namespace nimb {
namespace {

struct Origin {
  std::string scheme, host, port;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Expected<Origin> originOf(const std::string& url) {
  Expected<const CurlLib*> lib = curlLib();
  NIMB_TRY(lib);
  const CurlLib& curl = **lib;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl.url(), curl.url_cleanup);
  if (!u || curl.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return errorf("redirect to a malformed address {}", quote(redactURL(url)));
  Origin o;
  auto part = [&](CURLUPart p, unsigned flags, std::string& out) {
    char* v = nullptr;
    // A part libcurl cannot give leaves out empty; v is freed either way.
    if (curl.url_get(u.get(), p, &v, flags) == CURLUE_OK && v) out = v;
    curl.free(v);
  };
  part(CURLUPART_SCHEME, 0, o.scheme);
  part(CURLUPART_HOST, 0, o.host);
  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port);
  o.scheme = lower(o.scheme);
  o.host = lower(o.host);
  if (o.scheme != "http" && o.scheme != "https")
    return errorf("redirect to unsupported protocol scheme {}", quote(o.scheme));
  return o;
}

}  // namespace

Expected<RedirectPlan> planRedirect(const std::string& from, const std::string& to,
                                  long status, const std::string& method, bool hasBody) {
  RedirectPlan plan;
  // Any other status, 304 included, returns the default plan with follow false, so that answer is
  // final.
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
    return plan;
  Expected<Origin> a = originOf(from);
  NIMB_TRY(a);
  Expected<Origin> b = originOf(to);
  NIMB_TRY(b);
  bool upgrade = a->scheme == "http" && b->scheme == "https";
  bool sameOrigin = a->scheme == b->scheme && a->port == b->port;
  plan.keepAuth = a->host == b->host && (sameOrigin || upgrade);
  // Browsers' rule, which servers expect: 303 always, and 301 and 302 after
  // a POST, turn the request into a GET without its body.
  bool toGet = (status == 303 && method != "HEAD") ||
               ((status == 301 || status == 302) && method == "POST");
  plan.method = toGet ? "GET" : method;
  plan.keepBody = hasBody && !toGet;
  // The body may be a password: it goes where the token may go, or nowhere.
  plan.follow = !plan.keepBody || plan.keepAuth;
  return plan;
}

}  // namespace nimb
