#pragma once
// Turning answers into results: the JSON of success answers and the Api
// error of failure answers.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace nimb {

// The request body as JSON text; fails on text that is not UTF-8.
Expected<std::string> encodeJSON(const nlohmann::json& v);
// The Api error for a failure answer: the answer's code and message when it
// carries the failure shape with a code, else "http_error" and the trimmed
// body.
Error apiError(int status, std::string_view body);
// The Api error "http_error" with the trimmed body, whatever it holds.
Error httpError(int status, std::string_view body);
// A status of 300 or more becomes apiError; below, a non-empty body is
// decoded into out when out is given.
Status readAnswer(long status, std::string_view body, nlohmann::json* out);

}  // namespace nimb
