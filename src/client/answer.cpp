#include "client/answer.h"

#include "support/json_parse.h"
#include "support/text.h"

namespace nimb {

namespace {

Error makeAPIError(int status, std::string code, std::string message) {
  Error e;
  e.kind = ErrorKind::Api;
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  e.text = e.code + ": " + e.message;
  return e;
}

bool isTextOrNull(const nlohmann::json& v) {
  return v.is_string() || v.is_null();
}

}  // namespace

Expected<std::string> encodeJSON(const nlohmann::json& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    return errorf("json: {}", plainJSONMessage(e.what()));
  }
}

Error httpError(int status, std::string_view body) {
  return makeAPIError(status, "http_error", std::string(trimSpace(body)));
}

Error apiError(int status, std::string_view body) {
  Expected<nlohmann::json> parsed = parseJSON(body);
  if (!parsed.ok()) return httpError(status, body);
  const nlohmann::json& v = *parsed;
  if (!v.is_object() || !v.contains("error")) return httpError(status, body);
  const auto& e = v.at("error");
  if (!e.is_object()) return httpError(status, body);
  auto code = e.value("code", nlohmann::json());
  auto message = e.value("message", nlohmann::json());
  if (!code.is_string() || code.get<std::string>().empty() ||
      !isTextOrNull(message))
    return httpError(status, body);
  return makeAPIError(status, code.get<std::string>(),
                      message.is_string() ? message.get<std::string>() : "");
}

Status readAnswer(long status, std::string_view body, nlohmann::json* out) {
  if (status >= 300) return apiError(static_cast<int>(status), body);
  if (!out || body.empty()) return Status();
  Expected<nlohmann::json> v = parseJSON(body);
  NIMB_TRY(v);
  *out = std::move(*v);
  return Status();
}

}  // namespace nimb
