#pragma once
// Output helpers shared by every command.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/timestamp.h"
#include "support/error.h"

namespace nimb {

using api::SysTime;
using api::Timestamp;
using api::formatTimestamp;
using api::parseTimestamp;

// An error once writes to out have failed (a closed pipe, a full disk), so
// a command that streams stops instead of writing on into nothing.
Status checkOutput(std::ostream& out);

// Indented JSON (two spaces) and a newline; "<", ">", "&" as \u escapes.
void printJSON(std::ostream& out, const nlohmann::ordered_json& v);
void printJSON(std::ostream& out, const nlohmann::json& v);
// Aligned columns: every column but the last padded to its widest cell
// (counted in characters) plus two blanks.
void table(std::ostream& out, const std::vector<std::string>& headers,
           const std::vector<std::vector<std::string>>& rows);
// "-", "%ds ago", "%dm ago", "%dh ago" or, from 24 hours on, the date
// "YYYY-MM-DD" in the timestamp's offset. A time more than a second ahead
// (an expiry) reads "in %ds", "in %dm", "in %dh" or the date.
std::string rel(const std::optional<Timestamp>& t);
std::string rel(const std::optional<Timestamp>& t, SysTime now);
std::string relT(const Timestamp& t);
// "1023B", "1.5K", "1.0M", ... up to "E" (the units go on past "T").
std::string humanBytes(int64_t n);
std::string first(std::initializer_list<std::string_view> texts);
std::string shortText(std::string_view s, size_t n);
std::string shortID(std::string_view s);
// Width of a UTF-8 text in characters (code points).
size_t charCount(std::string_view s);

}  // namespace nimb
