#include "client/client.h"

#include <fmt/format.h>

#include "client/answer.h"
#include "client/transport.h"
#include "client/urlcode.h"
#include "support/quote.h"

namespace nimb {

namespace {

constexpr long kRequestTimeoutMs = 30'000;
constexpr size_t kAnswerLimit = 32u << 20;    // 32 MiB
constexpr size_t kFailureLimit = 1u << 20;    // 1 MiB

// The platform's own failure text names the method and the address.
Error platformError(std::string_view method, const std::string& url, Error why) {
  return wrap(fmt::format("{} {}", method, quote(redactURL(url))), std::move(why));
}

}  // namespace

Client::Client(std::string_view server, std::string token)
    : token_(std::move(token)) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  base_ = std::string(server) + "/api/v1";
}

Status Client::doRequest(const Context& ctx, std::string_view method,
                         std::string_view path, const Query* query,
                         const nlohmann::json* body, nlohmann::json* out) const {
  std::string encoded;
  if (body) {
    Expected<std::string> b = encodeJSON(*body);
    NIMB_TRY(b);
    encoded = std::move(*b);
  }
  std::string url = base_ + std::string(path);
  if (query && !query->empty()) {
    url += '?';
    url += formEncode(*query);
  }
  NIMB_TRY(checkURL(url));

  transport::Request req;
  req.method = std::string(method);
  req.url = url;
  if (!token_.empty()) req.headers.push_back("Authorization: Bearer " + token_);
  if (body) {
    req.headers.push_back("Content-Type: application/json");
    req.body = &encoded;
  }
  req.timeoutMs = kRequestTimeoutMs;
  req.keep = kAnswerLimit;
  Expected<transport::Answer> a = transport::send(ctx, req);
  if (!a.ok()) return wrap(redactURL(url), a.error());
  if (a->status == 204) return Status();
  return readAnswer(a->status, a->body, out);
}

Status Client::get(const Context& ctx, std::string_view path,
                   const Query* query, nlohmann::json* out) const {
  return doRequest(ctx, "GET", path, query, nullptr, out);
}

Status Client::post(const Context& ctx, std::string_view path,
                    const nlohmann::json* body, nlohmann::json* out) const {
  return doRequest(ctx, "POST", path, nullptr, body, out);
}

Status Client::put(const Context& ctx, std::string_view path,
                   const nlohmann::json* body, nlohmann::json* out) const {
  return doRequest(ctx, "PUT", path, nullptr, body, out);
}

Status Client::del(const Context& ctx, std::string_view path) const {
  return doRequest(ctx, "DELETE", path, nullptr, nullptr, nullptr);
}

Status Client::putFile(const Context& ctx, std::string_view path,
                       ByteSource& body, nlohmann::json* out) const {
  std::string url = base_ + std::string(path);
  NIMB_TRY(checkURL(url));
  transport::Request req;
  req.method = "PUT";
  req.url = url;
  req.headers = {"Authorization: Bearer " + token_,
                 "Content-Type: application/octet-stream"};
  req.source = &body;
  req.keep = kAnswerLimit;
  Expected<transport::Answer> a = transport::send(ctx, req);
  if (!a.ok()) return wrap(redactURL(url), a.error());
  return readAnswer(a->status, a->body, out);
}

Status Client::download(const Context& ctx, std::string_view path,
                        ByteSink& sink) const {
  std::string url = base_ + std::string(path);
  NIMB_TRY(checkURL(url));
  transport::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {"Authorization: Bearer " + token_};
  req.keep = kFailureLimit;
  req.sink = &sink;
  Expected<transport::Answer> a = transport::send(ctx, req);
  if (!a.ok()) return platformError("GET", url, a.error());
  if (a->status != 200) return httpError(a->status, a->body);
  if (a->readErr) return *a->readErr;
  return Status();
}

bool isStatus(const Error& e, int status) {
  return e.kind == ErrorKind::Api && e.status == status;
}

}  // namespace nimb
