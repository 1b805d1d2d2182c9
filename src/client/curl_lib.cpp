/*
 * Opens libcurl at run time on first use and fills a table of function pointers from it, so
 * callers reach libcurl only through curlLib(). load() opens the shared library, binds each entry
 * point by name with bind(), and runs global initialisation only once every entry was found. The
 * table, or the first reason it could not be had, is cached in a function-local static, so every
 * later call returns the same table or the same error.
 */
#include "client/curl_lib.h"

#include <dlfcn.h>

#include <string>

namespace nimb {
namespace {

// The soname of the libcurl the headers belong to.
constexpr const char* kSoname = "libcurl.so.4";

// Stores the symbol found under name in fn, or null. Only the first missing name is kept in
// missing, so the error names one symbol even when several are absent.
template <typename Fn>
bool bind(void* handle, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (!fn && missing.empty()) missing = name;
  return fn != nullptr;
}

// Either the bound table or why it could not be had.
struct Loaded {
  CurlLib lib{};
  std::string error;
};

Loaded load() {
  Loaded l;
  // RTLD_NOW resolves the library's symbols at open time, so an unusable library fails here rather
  // than mid-request; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* h = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    l.error = std::string("load ") + kSoname + ": " + (why ? why : "unknown error");
    return l;
  }
  std::string missing;
  CurlLib& c = l.lib;
  bind(h, "curl_global_init", c.global_init, missing);
  bind(h, "curl_easy_init", c.easy_init, missing);
  bind(h, "curl_easy_setopt", c.easy_setopt, missing);
  bind(h, "curl_easy_getinfo", c.easy_getinfo, missing);
  bind(h, "curl_easy_cleanup", c.easy_cleanup, missing);
  bind(h, "curl_easy_strerror", c.easy_strerror, missing);
  bind(h, "curl_slist_append", c.slist_append, missing);
  bind(h, "curl_slist_free_all", c.slist_free_all, missing);
  bind(h, "curl_multi_init", c.multi_init, missing);
  bind(h, "curl_multi_cleanup", c.multi_cleanup, missing);
  bind(h, "curl_multi_add_handle", c.multi_add_handle, missing);
  bind(h, "curl_multi_remove_handle", c.multi_remove_handle, missing);
  bind(h, "curl_multi_perform", c.multi_perform, missing);
  bind(h, "curl_multi_poll", c.multi_poll, missing);
  bind(h, "curl_multi_info_read", c.multi_info_read, missing);
  bind(h, "curl_url", c.url, missing);
  bind(h, "curl_url_cleanup", c.url_cleanup, missing);
  bind(h, "curl_url_set", c.url_set, missing);
  bind(h, "curl_url_get", c.url_get, missing);
  bind(h, "curl_url_strerror", c.url_strerror, missing);
  bind(h, "curl_free", c.free, missing);
  // Every bind runs before this check, so missing holds the first absent name in the order listed
  // above.
  if (!missing.empty()) {
    l.error = std::string(kSoname) + " lacks " + missing;
    return l;
  }
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.error = std::string("initialise ") + kSoname;
  }
  return l;  // the library stays loaded for the life of the process
}

}  // namespace

Expected<const CurlLib*> curlLib() {
  // A function-local static is initialised once, with the language's guarantee for concurrent
  // first calls, so load() runs at most once and a failure is never retried.
  static const Loaded loaded = load();
  if (!loaded.error.empty()) return errorf("{}", loaded.error);
  return &loaded.lib;
}

}  // namespace nimb
