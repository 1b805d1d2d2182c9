#pragma once
// Field readers the fleet records need beyond FieldReader's.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/json_fields.h"
#include "shell/out.h"
#include "support/error.h"

namespace nimb {

using StringList = std::optional<std::vector<std::string>>;  // nullopt: null

// A list of strings; absent or null stays nullopt.
Status readStrings(const FieldReader& r, const char* what, const char* key,
                   StringList& out);
// Any JSON number; absent or null stays nullopt.
Status readDouble(const FieldReader& r, const char* what, const char* key,
                  std::optional<double>& out);
// A required time: absent, null and the zero time itself all read as the
// zero time (which the clock cannot hold, so it stays nullopt).
void readRequiredTime(FieldReader& r, const char* key,
                      std::optional<Timestamp>& out);

// The list under key of an answer object.
template <typename T, typename Decode>
Result<std::vector<T>> decodeAnswerList(const nlohmann::json& answer,
                                        const char* key, const char* what,
                                        Decode decode) {
  FieldReader r(answer, what);
  NIMB_TRY(r.status());
  std::vector<T> out;
  NIMB_TRY(decodeList(r.find(key), what, out, decode));
  return out;
}

}  // namespace nimb
