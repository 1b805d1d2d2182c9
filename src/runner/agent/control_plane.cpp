/*
 * Implements the runner's HTTP routes on the transport layer. Each request is described by a Call
 * and sent once by sendRaw; send turns statuses of 300 and above into API errors. jsonCall encodes
 * a JSON body, runs send under retrying with the caller's policy, and maps 204 to an empty
 * optional. join, heartbeat and claim copy the policy with giveUp set to zero. appendLog treats a
 * 409 log_offset as an answer, download commits an AtomicFile only on a 200, and upload carries
 * the file's SHA-256 in the query.
 */
#include "runner/agent/control_plane.h"

#include <memory>
#include <optional>

#include "client/answer.h"
#include "client/client.h"
#include "client/transport.h"
#include "support/atomic_file.h"
#include "support/file_source.h"
#include "support/sha256.h"

namespace nimb::runner::agent {

namespace {

// Default time limit for JSON routes; transfers and claims set their own below.
constexpr long kRequestTimeoutMs = 30'000;
constexpr long kTransferTimeoutMs = 30 * 60'000;  // archives up to 256 MiB
// Passed as req.keep on every request: 32 MiB.
constexpr size_t kAnswerLimit = 32u << 20;
// Added to the claim's wait so the server's long poll ends before the request times out: a 20000
// ms wait gets a 30000 ms limit.
constexpr int kClaimSlackMs = 10'000;

using json = nlohmann::json;

// body, source and sink are non-owning pointers; the caller keeps them alive until the send
// returns.
struct Call {
  std::string method;
  std::string url;
  std::string credential;
  const std::string* body = nullptr;
  std::string contentType;
  ByteSource* source = nullptr;
  std::optional<uint64_t> sourceSize;
  ByteSink* sink = nullptr;
  long timeoutMs = kRequestTimeoutMs;
};

// One attempt; any status is an answer.
Call makeCall(std::string method, std::string url, std::string credential,
              long timeoutMs = kRequestTimeoutMs) {
  Call c;
  c.method = std::move(method);
  c.url = std::move(url);
  c.credential = std::move(credential);
  c.timeoutMs = timeoutMs;
  return c;
}

// The Authorization header is added only for a non-empty credential, which is how join goes
// without one; transport errors get the URL via wrap, while any HTTP status, even 500, comes back
// as an answer.
Expected<transport::Answer> sendRaw(const Context& ctx, const Call& c) {
  transport::Request req;
  req.method = c.method;
  req.url = c.url;
  if (!c.credential.empty()) {
    req.headers.push_back("Authorization: Bearer " + c.credential);
  }
  if (!c.contentType.empty()) req.headers.push_back("Content-Type: " + c.contentType);
  req.body = c.body;
  req.source = c.source;
  req.sourceSize = c.sourceSize;
  req.sink = c.sink;
  req.timeoutMs = c.timeoutMs;
  req.keep = kAnswerLimit;
  Expected<transport::Answer> a = transport::send(ctx, req);
  if (!a.ok()) return wrap(c.url, a.error());
  return a;
}

// One attempt. Failure statuses become Api errors; a 200 into a sink whose
// reading broke is a transport failure (worth a retry).
Expected<transport::Answer> send(const Context& ctx, const Call& c) {
  Expected<transport::Answer> a = sendRaw(ctx, c);
  if (!a.ok()) return a;
  // Checked before readErr, so an error status wins over a broken sink.
  if (a->status >= 300) return apiError(static_cast<int>(a->status), a->body);
  if (a->readErr) return wrap(c.url, *a->readErr);
  return a;
}

// An answer we cannot use: final, a repeat would get the same.
Error badAnswer(long status, std::string_view what) {
  Error e = errorf("the control plane answered {}", what);
  e.kind = ErrorKind::Api;
  e.status = static_cast<int>(status);
  e.code = "bad_answer";
  e.message = e.text;
  return e;
}

Expected<json> decode(const transport::Answer& a) {
  // A 204 or an empty body decodes to an empty object, so routes with no answer body still
  // succeed.
  if (a.status == 204 || a.body.empty()) return json::object();
  // With exceptions off, bad text yields a discarded value instead of throwing.
  json j = json::parse(a.body, nullptr, false);
  if (j.is_discarded()) return badAnswer(a.status, "no JSON");
  return j;
}

std::string encode(const json& body) {
  // Invalid UTF-8 in strings is replaced instead of throwing, so text from a job cannot make
  // encoding fail.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

ControlPlane::ControlPlane(std::string controlUrl, std::string credential,
                           RetryPolicy retry)
    : credential_(std::move(credential)), retry_(retry) {
  while (!controlUrl.empty() && controlUrl.back() == '/') controlUrl.pop_back();
  base_ = controlUrl + "/api/v1/runner";
}

std::string ControlPlane::url(std::string_view rest) const {
  return base_ + std::string(rest);
}

std::string ControlPlane::jobUrl(const std::string& job,
                                 std::string_view rest) const {
  // The job id goes through pathSegment; rest is appended as given, query included.
  return base_ + "/jobs/" + pathSegment(job) + std::string(rest);
}

namespace {

Expected<std::optional<json>> jsonCall(const Context& ctx, const RetryPolicy& p,
                                     Call c, const json* body) {
  // text outlives every attempt: the lambda captures by reference and c.body points at it.
  std::string text;
  if (body) {
    text = encode(*body);
    c.body = &text;
    c.contentType = "application/json";
  }
  return retrying<std::optional<json>>(ctx, p, [&]() -> Expected<std::optional<json>> {
    Expected<transport::Answer> a = send(ctx, c);
    NIMB_TRY(a);
    // Only a 204 gives an empty optional; other empty bodies decode to an empty object.
    if (a->status == 204) return std::optional<json>();
    Expected<json> j = decode(*a);
    NIMB_TRY(j);
    return std::optional<json>(std::move(*j));
  });
}

// Turns a 204 into an empty object for routes whose callers always expect JSON.
Expected<json> required(Expected<std::optional<json>> r) {
  NIMB_TRY(r);
  if (!*r) return json::object();
  return std::move(**r);
}

}  // namespace

Expected<json> ControlPlane::join(const Context& ctx, const json& body) const {
  // The join token is spent by the first answer: a repeat after a lost
  // answer would fail anyway, so no retry.
  Call c = makeCall("POST", url("/join"), "");
  RetryPolicy once = retry_;
  once.giveUp = std::chrono::milliseconds(0);
  return required(jsonCall(ctx, once, c, &body));
}

Expected<json> ControlPlane::heartbeat(const Context& ctx, const json& body) const {
  // The next beat is the retry.
  Call c = makeCall("POST", url("/heartbeat"), credential_);
  RetryPolicy once = retry_;
  once.giveUp = std::chrono::milliseconds(0);
  return required(jsonCall(ctx, once, c, &body));
}

Expected<std::optional<json>> ControlPlane::claim(const Context& ctx,
                                                int waitMs) const {
  // The time limit grows with the wait: claim(ctx, 0) gets 10000 ms.
  Call c = makeCall("POST", url("/claim"), credential_, waitMs + kClaimSlackMs);
  json body = {{"wait_ms", waitMs}};
  RetryPolicy once = retry_;
  once.giveUp = std::chrono::milliseconds(0);
  return jsonCall(ctx, once, c, &body);
}

Status ControlPlane::stepStart(const Context& ctx, const std::string& job,
                               int step) const {
  // An empty object body, so the request still carries a JSON content type.
  json body = json::object();
  return jobJSON(ctx, "POST", job, "/steps/" + std::to_string(step) + "/start",
                 &body)
      .status();
}

Expected<LogAck> ControlPlane::appendLog(const Context& ctx, const std::string& job,
                                       int step, uint64_t offset,
                                       const std::string& bytes) const {
  Call c = makeCall("POST",
                    jobUrl(job, "/steps/" + std::to_string(step) +
                                    "/log?offset=" + std::to_string(offset)),
                    credential_);
  // Raw log bytes go as the body; the offset in the query says where they start in the step's log.
  c.body = &bytes;
  c.contentType = "application/octet-stream";
  auto sizeOf = [](const transport::Answer& a) -> Expected<LogAck> {
    json j = json::parse(a.body, nullptr, false);
    // A 200 and a 409 log_offset both need an unsigned size, or the answer is bad_answer.
    auto s = j.is_object() ? j.find("size") : j.end();
    if (!j.is_object() || s == j.end() || !s->is_number_unsigned()) {
      return badAnswer(a.status, "a log chunk without its size");
    }
    LogAck ack;
    ack.size = s->get<uint64_t>();
    auto cap = j.find("capped");
    // capped is false unless present and a boolean true.
    ack.capped = cap != j.end() && cap->is_boolean() && cap->get<bool>();
    return ack;
  };
  return retrying<LogAck>(ctx, retry_, [&]() -> Expected<LogAck> {
    // sendRaw, not send, so the 409 body is still at hand to read the size from.
    Expected<transport::Answer> a = sendRaw(ctx, c);
    NIMB_TRY(a);
    if (a->status == 200) return sizeOf(*a);
    Error e = apiError(static_cast<int>(a->status), a->body);
    // The control plane holds another amount than we thought: its size
    // says where to go on.
    if (e.status == 409 && e.code == "log_offset") return sizeOf(*a);
    return e;
  });
}

Status ControlPlane::stepFinish(const Context& ctx, const std::string& job,
                                int step, const json& result) const {
  return jobJSON(ctx, "POST", job, "/steps/" + std::to_string(step) + "/finish",
                 &result)
      .status();
}

Status ControlPlane::jobFinish(const Context& ctx, const std::string& job,
                               const json& result) const {
  return jobJSON(ctx, "POST", job, "/finish", &result).status();
}

Expected<std::optional<json>> ControlPlane::jobJSON(const Context& ctx,
                                                  const std::string& method,
                                                  const std::string& job,
                                                  const std::string& rest,
                                                  const json* body) const {
  Call c = makeCall(method, jobUrl(job, rest), credential_);
  // Unlike join, heartbeat and claim, these use the full retry policy.
  return jsonCall(ctx, retry_, c, body);
}

Status ControlPlane::download(const Context& ctx, const std::string& job,
                              const std::string& rest,
                              const std::string& destFile) const {
  Call c = makeCall("GET", jobUrl(job, rest), credential_, kTransferTimeoutMs);
  return retrying<bool>(ctx, retry_, [&]() -> Expected<bool> {
           // A fresh AtomicFile on each attempt, so bytes from a broken attempt never mix into the
           // next.
           Expected<std::unique_ptr<AtomicFile>> f = AtomicFile::create(destFile);
           NIMB_TRY(f);
           c.sink = f->get();
           Expected<transport::Answer> a = send(ctx, c);
           NIMB_TRY(a);
           // send already rejects 300 and above; this also refuses other 2xx codes such as 204, so
           // destFile does not appear on them.
           if (a->status != 200) return httpError(static_cast<int>(a->status), a->body);
           NIMB_TRY((*f)->commit());
           return true;
         })
      .status();
}

Expected<json> ControlPlane::upload(const Context& ctx, const std::string& job,
                                  const std::string& rest,
                                  const std::string& srcFile) const {
  // The hash is taken once before any attempt; "?" or "&" depends on whether rest has a query, so
  // "/artifacts/dist" becomes "/artifacts/dist?sha256=" plus the hex.
  Expected<std::string> sum = fileSha256(srcFile);
  NIMB_TRY(sum);
  std::string target = rest + (rest.find('?') == std::string::npos ? "?" : "&") +
                       "sha256=" + *sum;
  Call c = makeCall("PUT", jobUrl(job, target), credential_, kTransferTimeoutMs);
  c.contentType = "application/octet-stream";
  return retrying<json>(ctx, retry_, [&]() -> Expected<json> {
    // Reopened on each attempt, so every retry sends the file from its start with its current
    // size.
    Expected<std::unique_ptr<FileSource>> src = FileSource::open(srcFile);
    NIMB_TRY(src);
    c.source = src->get();
    c.sourceSize = (*src)->size();
    Expected<transport::Answer> a = send(ctx, c);
    NIMB_TRY(a);
    return decode(*a);
  });
}

}  // namespace nimb::runner::agent
