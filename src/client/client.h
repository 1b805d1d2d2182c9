#pragma once
// The REST client of the control plane: JSON requests under "/api/v1" with a
// bearer token, one failure shape, raw uploads and downloads.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/context.h"
#include "support/error.h"
#include "support/io.h"

namespace nimb {

using Query = std::map<std::string, std::vector<std::string>>;

class Client {
 public:
  // base = server without trailing "/" + "/api/v1".
  Client(std::string_view server, std::string token);

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

  // One JSON request. body and out are optional; out is left untouched on
  // 204 and on an empty answer. Failure statuses become Api errors.
  Status doRequest(const Context& ctx, std::string_view method,
                   std::string_view path, const Query* query,
                   const nlohmann::json* body, nlohmann::json* out) const;
  Status get(const Context& ctx, std::string_view path, const Query* query,
             nlohmann::json* out) const;
  Status post(const Context& ctx, std::string_view path,
              const nlohmann::json* body, nlohmann::json* out) const;
  Status put(const Context& ctx, std::string_view path,
             const nlohmann::json* body, nlohmann::json* out) const;
  Status del(const Context& ctx, std::string_view path) const;
  // PUT of a raw byte stream, no declared length, no overall time limit.
  Status putFile(const Context& ctx, std::string_view path, ByteSource& body,
                 nlohmann::json* out) const;
  // GET of a raw byte stream into the sink; any status but 200 is an error.
  Status download(const Context& ctx, std::string_view path,
                  ByteSink& sink) const;

 private:
  std::string base_;
  std::string token_;
};

// True when the error is (or wraps) an Api error with that status.
bool isStatus(const Error& e, int status);

// An identifier percent-encoded as one path segment: unreserved characters
// and sub-delimiters kept; "/", "?", "#", "%", blanks, controls and non-ASCII
// encoded. Every identifier a command puts into an API path goes through it.
std::string pathSegment(std::string_view id);

}  // namespace nimb
