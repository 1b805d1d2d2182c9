/*
 * Builds and checks pieces of addresses. It percent-encodes path segments and form queries, hides
 * user information in addresses shown in messages, and parses an address with libcurl's URL
 * parser. pathSegment() and formEncode() encode byte by byte with upper-case %XX escapes, sharing
 * one unreserved set. checkURL() loads libcurl through curlLib() only when called.
 */
#include "client/urlcode.h"

#include "client/curl_lib.h"

#include <memory>

#include <fmt/format.h>

#include "support/quote.h"

namespace nimb {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  out += fmt::format("%{:02X}", c);
}

// Unreserved bytes pass, a space becomes '+', and every other byte, '+' included, is escaped: "a
// b+c" gives "a+b%2Bc".
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

// Sub-delimiters stay literal. '/', '?', '%' and spaces are escaped, so the id stays one segment:
// "a/b c" gives "a%2Fb%20c".
std::string pathSegment(std::string_view id) {
  std::string out;
  // "." and ".." would be taken as steps within the path, not as names.
  if (id == "." || id == "..") {
    // "." gives "%2E" and ".." gives "%2E%2E".
    for (size_t i = 0; i < id.size(); i++) out += "%2E";
    return out;
  }
  for (unsigned char c : id) {
    if (isUnreserved(c) || isSubDelim(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string formEncode(const Query& q) {
  std::string out;
  for (const auto& [key, values] : q) {
    for (const auto& v : values) {
      // Pairs follow Query's iteration order. A key with several values appears once per value; a
      // key with none adds nothing.
      if (!out.empty()) out += '&';
      out += queryEscape(key) + "=" + queryEscape(v);
    }
  }
  return out;
}

std::string redactURL(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

Status checkURL(const std::string& url) {
  Expected<const CurlLib*> lib = curlLib();
  NIMB_TRY(lib);
  const CurlLib& curl = **lib;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl.url(), curl.url_cleanup);
  if (!u) return errorf("parse {}: out of memory", quote(redactURL(url)));
  CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK)
    return errorf("parse {}: {}", quote(redactURL(url)), curl.url_strerror(rc));
  char* scheme = nullptr;
  curl.url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl.free(scheme);
  // An address whose scheme libcurl could not give leaves s empty, which fails here too.
  if (s != "http" && s != "https")
    return errorf("unsupported protocol scheme {}", quote(s));
  return Status();
}

}  // namespace nimb
