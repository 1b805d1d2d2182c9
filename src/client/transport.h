#pragma once
// One HTTP exchange on libcurl, bound to a context: the client's requests,
// uploads and downloads all go through send().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/io.h"

namespace nimb::transport {

struct Request {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  const std::string* body = nullptr;  // sent with its length
  ByteSource* source = nullptr;       // streamed
  std::optional<uint64_t> sourceSize; // its length, sent as Content-Length when known
  long timeoutMs = 0;                 // overall limit; 0: only the context
  size_t keep = 0;                    // answer bytes kept in Answer::body
  ByteSink* sink = nullptr;           // receives the whole body of a 200
};

struct Answer {
  long status = 0;
  std::string body;  // at most Request::keep bytes (empty when sunk)
  // Why reading the body stopped early (not counting the keep limit): a
  // failed sink write, a broken connection, the context.
  std::optional<Error> readErr;
};

// Sends the request and reads the answer, following up to ten redirects
// under the rule of client/redirect.h (a streamed body is not sent twice:
// its redirect is the answer). A failure before the final answer's headers
// arrived is the error: the context's own error when it ended the exchange,
// else the transport's reason.
Expected<Answer> send(const Context& ctx, const Request& req);

}  // namespace nimb::transport
