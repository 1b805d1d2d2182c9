/*
 * Runs HTTP requests through libcurl and follows redirects itself. send() loops over exchange(),
 * which builds an easy handle and configures callbacks that share one Exchange. It drives the
 * handle through a multi handle, so the context can stop it between polls. planRedirect() then
 * decides what the next hop carries. The header callback tracks whether the kept headers belong to
 * the final answer; the body callback either streams a 200 to the sink or keeps up to
 * Request::keep bytes.
 */
#include "client/transport.h"

#include "client/curl_lib.h"
#include "client/redirect.h"

#include <cstdlib>
#include <strings.h>

#include <cstring>
#include <memory>

namespace nimb::transport {

namespace {

// How often a pending exchange looks at its context.
constexpr int kPollMs = 20;

// The state callbacks share during one exchange.
struct Exchange {
  const CurlLib* curl = nullptr;
  CURL* easy = nullptr;
  const Request* req = nullptr;
  Answer answer;
  bool finalHeaders = false;  // the headers of the answer we keep are in
  bool sawLocation = false;
  bool capped = false;
  bool toSink = false;
  bool decided = false;  // toSink fixed at the first body byte
  std::optional<Error> sourceErr;
  std::optional<Error> sinkErr;
};

bool startsWithNoCase(const char* s, size_t n, const char* prefix) {
  size_t k = std::strlen(prefix);
  return n >= k && strncasecmp(s, prefix, k) == 0;
}

// libcurl calls this once per header line, including the status lines and blank separators of
// interim and redirect answers. A status line starts a new answer, so the flags reset. Its blank
// line ends the headers, and only then is the answer judged final: a 1xx is interim, and a 3xx
// with Location is one send() may follow.
size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  size_t len = size * n;
  if (startsWithNoCase(data, len, "HTTP/")) {
    x->finalHeaders = false;
    x->sawLocation = false;
  } else if (startsWithNoCase(data, len, "location:")) {
    x->sawLocation = true;
  } else if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
    long code = 0;
    x->curl->easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code / 100 == 1;
    bool followed = code / 100 == 3 && x->sawLocation;
    x->finalHeaders = !interim && !followed;
  }
  return len;
}

// The first body byte fixes where the whole body goes. Setting finalHeaders here makes a later
// failure come back as readErr on an answer rather than as a plain error.
size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  size_t len = size * n;
  if (!x->decided) {
    long code = 0;
    x->curl->easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
    x->toSink = x->req->sink != nullptr && code == 200;
    x->decided = true;
    x->finalHeaders = true;
  }
  if (x->toSink) {
    Status st = x->req->sink->write(data, len);
    if (st.ok()) return len;
    x->sinkErr = st.error();
    // Taking fewer bytes than given makes libcurl end the transfer with a write error; reason()
    // reports sinkErr instead.
    return 0;
  }
  std::string& b = x->answer.body;
  // Example: keep 10, 6 bytes already kept, and an 8-byte chunk arrives. room is 4, so 4 bytes are
  // appended, capped is set, and 0 ends the transfer. exchange() counts the resulting
  // CURLE_WRITE_ERROR as success.
  size_t room = x->req->keep - b.size();
  if (len > room) {
    // The rest is not read: stopping here ends the exchange.
    b.append(data, room);
    x->capped = true;
    return 0;
  }
  b.append(data, len);
  return len;
}

size_t onUpload(char* buf, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  Expected<size_t> r = x->req->source->read(buf, size * n);
  if (!r.ok()) {
    x->sourceErr = r.error();
    // CURL_READFUNC_ABORT ends the transfer; the source's own error is kept so reason() reports it
    // first.
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

// Certificates: the system's roots, or the file and directory named by the
// usual variables.
void setTrust(const CurlLib& curl, CURL* e) {
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f)
    curl.easy_setopt(e, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d)
    curl.easy_setopt(e, CURLOPT_CAPATH, d);
}

// A source means an upload, which libcurl sends as PUT, so other methods are named with
// CUSTOMREQUEST. An in-memory body goes as POST fields with an explicit length, so it may hold
// zero bytes.
void setMethod(const CurlLib& curl, CURL* e, const Request& r) {
  if (r.source) {
    curl.easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl.easy_setopt(e, CURLOPT_READFUNCTION, onUpload);
    if (r.sourceSize) {
      curl.easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*r.sourceSize));
    }
    if (r.method != "PUT") curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    return;
  }
  if (r.body) {
    curl.easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(r.body->size()));
  }
  if (r.method == "GET" && !r.body) {
    curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method != "POST") {
    curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
}

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Slist headerList(const CurlLib& curl, const Request& r) {
  curl_slist* h = nullptr;
  for (const auto& line : r.headers) h = curl.slist_append(h, line.c_str());
  // libcurl's own additions the program does not want on the wire.
  h = curl.slist_append(h, "Accept:");
  h = curl.slist_append(h, "Expect:");
  return Slist(h, curl.slist_free_all);
}

void configure(Exchange& x, char* errbuf, curl_slist* headers) {
  const CurlLib& curl = *x.curl;
  CURL* e = x.easy;
  const Request& r = *x.req;
  curl.easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by send(), which decides what goes along.
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops libcurl from using signals for its timeouts, which would disturb other threads.
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes into errbuf during the transfer, so it must outlive drive(); exchange() keeps
  // it on its stack.
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl.easy_setopt(e, CURLOPT_READDATA, &x);
  if (r.timeoutMs > 0) curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, r.timeoutMs);
  setTrust(curl, e);
  setMethod(curl, e, r);
}

// Drives the exchange until it ends or the context does. Returns the
// transfer's code, or nullopt when the context ended it.
std::optional<CURLcode> drive(const CurlLib& curl, const Context& ctx, CURL* easy) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> m(curl.multi_init(),
                                                          curl.multi_cleanup);
  if (!m) return CURLE_OUT_OF_MEMORY;
  curl.multi_add_handle(m.get(), easy);
  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl.multi_perform(m.get(), &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* msg = curl.multi_info_read(m.get(), &left);
      // With one easy handle on the multi handle, the first completion message is its result.
      result = msg ? msg->data.result : CURLE_OK;
      break;
    }
    // The context is checked only between polls, so cancellation takes hold within about kPollMs;
    // result stays nullopt.
    if (ctx.done()) break;
    curl.multi_poll(m.get(), nullptr, 0, kPollMs, nullptr);
  }
  // Detached before the multi handle is cleaned up on return, leaving the easy handle for
  // exchange() to query and free.
  curl.multi_remove_handle(m.get(), easy);
  return result;
}

// The program's own source or sink errors come first, since libcurl only reports the abort they
// caused. libcurl's detailed buffer text is preferred over the generic text for the code.
Error reason(const Exchange& x, CURLcode code, const char* errbuf) {
  if (x.sourceErr) return *x.sourceErr;
  if (x.sinkErr) return *x.sinkErr;
  Error e;
  e.text = errbuf[0] ? errbuf : x.curl->easy_strerror(code);
  return e;
}

// One request and its answer; location receives the absolute address of a
// redirect answer's Location header.
Expected<Answer> exchange(const Context& ctx, const Request& req, std::string& location) {
  Expected<const CurlLib*> lib = curlLib();
  NIMB_TRY(lib);
  const CurlLib& curl = **lib;
  if (ctx.done()) return ctx.err();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl.easy_init(),
                                                           curl.easy_cleanup);
  if (!easy) return errorf("cannot start an HTTP transfer");
  Exchange x;
  x.curl = &curl;
  x.easy = easy.get();
  x.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers = headerList(curl, req);
  configure(x, errbuf, headers.get());

  std::optional<CURLcode> code = drive(curl, ctx, x.easy);
  // Read even after a failure; it stays 0 when no status line arrived.
  curl.easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &x.answer.status);
  char* next = nullptr;
  if (x.answer.status / 100 == 3 &&
      curl.easy_getinfo(x.easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next)
    location = next;
  // A capped body always ends with CURLE_WRITE_ERROR, so that case counts as success.
  bool failed = !code || (*code != CURLE_OK && !(x.capped && *code == CURLE_WRITE_ERROR));
  if (!failed) return std::move(x.answer);
  Error why = code ? reason(x, *code, errbuf) : ctx.err();
  // Before the final headers there is no answer to return, so the failure is the result; after
  // them the partial answer carries readErr.
  if (!x.finalHeaders || x.answer.status == 0) return why;
  x.answer.readErr = why;
  return std::move(x.answer);
}

constexpr int kMaxRedirects = 10;

// Case-insensitive, and the character after the name must be ':', so "Authorization-X: y" does not
// match "Authorization".
bool isHeader(const std::string& line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

void dropHeader(Request& r, std::string_view name) {
  std::erase_if(r.headers, [&](const std::string& h) { return isHeader(h, name); });
}

}  // namespace

Expected<Answer> send(const Context& ctx, const Request& req) {
  // A copy, so dropping headers or the body changes only later hops, not the caller's request.
  Request cur = req;
  for (int hops = 0;; hops++) {
    std::string location;
    Expected<Answer> a = exchange(ctx, cur, location);
    // A streamed body cannot be sent twice: its redirect is the answer.
    if (!a.ok() || location.empty() || cur.source) return a;
    Expected<RedirectPlan> plan = planRedirect(cur.url, location, a->status, cur.method,
                                             cur.body != nullptr);
    NIMB_TRY(plan);
    if (!plan->follow) return a;
    // The check comes before following, so ten redirects are followed and an eleventh is an error.
    if (hops == kMaxRedirects) return errorf("stopped after {} redirects", kMaxRedirects);
    cur.url = location;
    cur.method = plan->method;
    if (!plan->keepAuth) dropHeader(cur, "Authorization");
    if (!plan->keepBody && cur.body) {
      cur.body = nullptr;
      // Content-Type describes the dropped body, so it goes with it.
      dropHeader(cur, "Content-Type");
    }
  }
}

}  // namespace nimb::transport
