/*
 * Builds the JSON body that writes an environment's gate settings as a read, modify, write step.
 * It starts from the stored environment with the given name, or from defaults if none matches. It
 * then applies the options that are present, and finally the rule that a bare protected gate needs
 * one approval. A malformed option returns an error before any body is built. The file also
 * percent-encodes a name for use as a single path segment.
 */
#include "commands/environment_body.h"

#include <charconv>

#include <fmt/format.h>

#include "support/quote.h"

namespace nimb {

using nlohmann::json;

namespace {

// The defaults describe a new, unprotected environment: zero approvals, zero wait, null lists and
// policy "all".
struct gateValues {
  bool isProtected = false;
  int64_t approvals = 0;
  int64_t waitMinutes = 0;
  api::NullableStrings reviewers;
  std::string policy = "all";
  api::NullableStrings patterns;
};

// Takes the first environment whose name matches exactly. A stored empty branch policy becomes
// "all", and with no match the defaults are returned unchanged.
gateValues startFrom(const std::vector<api::Environment>& current,
                     const std::string& name) {
  gateValues v;
  for (const api::Environment& e : current) {
    if (e.name != name) continue;
    v.isProtected = e.isProtected;
    v.approvals = e.requiredApprovals;
    v.waitMinutes = e.waitMinutes;
    v.reviewers = e.reviewerEmails;
    v.patterns = e.branchPatterns;
    v.policy = e.branchPolicy.empty() ? "all" : e.branchPolicy;
    break;
  }
  return v;
}

// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> parseInteger(const std::string& s) {
  // Examples: "+2" gives 2. " 2", "2x" and a lone "+" are rejected by the character checks.
  // "99999999999999999999" passes them, but from_chars reports that it is out of range, so it is
  // rejected too.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  // Parsed with the sign so that the most negative value still fits.
  std::string text = (negative ? "-" : "") + std::string(digits);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// An emptied list is written as null.
api::NullableStrings listOption(const std::string& value) {
  // As the tests show, the items are trimmed and blanks dropped, so " a@x , ,b@y" gives [a@x,
  // b@y], and "" gives null.
  std::vector<std::string> items = splitCSV(value);
  if (items.empty()) return std::nullopt;
  return items;
}

// Only options that are present change v. The first bad value returns at once, and the caller then
// discards v. --protected accepts only the exact lowercase words listed, so "TRUE" is rejected.
Status applyOptions(gateValues& v, const Flags& f) {
  if (f.has("protected")) {
    std::string p = f.get("protected");
    if (p == "true" || p == "1" || p == "yes") {
      v.isProtected = true;
    } else if (p == "false" || p == "0" || p == "no") {
      v.isProtected = false;
    } else {
      return errorf("--protected expects true or false, got {}", quote(p));
    }
  }
  if (f.has("approvals")) {
    std::optional<int64_t> n = parseInteger(f.get("approvals"));
    if (!n) {
      return errorf("--approvals expects an integer, got {}",
                    quote(f.get("approvals")));
    }
    v.approvals = *n;
  }
  if (f.has("reviewers")) v.reviewers = listOption(f.get("reviewers"));
  if (f.has("wait")) {
    std::optional<int64_t> n = parseInteger(f.get("wait"));
    if (!n) return errorf("--wait expects minutes, got {}", quote(f.get("wait")));
    v.waitMinutes = *n;
  }
  if (f.has("branches")) {
    std::string b = f.get("branches");
    // "" or "all" clears the patterns. Any other value selects a branch restriction made from the
    // listed patterns.
    if (b.empty() || b == "all") {
      v.policy = "all";
      v.patterns = std::nullopt;
    } else {
      v.policy = "selected";
      v.patterns = listOption(b);
    }
  }
  return Status();
}

// A missing list becomes JSON null, while a present but empty list stays []. That is why legacy's
// stored [] survives unchanged.
json listJSON(const api::NullableStrings& l) {
  if (!l) return nullptr;
  return json(*l);
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte. For example, é
// gives %C3%A9. The cast to unsigned char keeps high bytes as two hex digits.
std::string environmentSegment(std::string_view s) {
  constexpr std::string_view kKept = "-._~$&+=:@";
  std::string out;
  for (char ch : s) {
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                 (ch >= '0' && ch <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(ch));
    }
  }
  return out;
}

Expected<json> environmentBody(const std::vector<api::Environment>& current,
                             const std::string& name, const Flags& f) {
  gateValues v = startFrom(current, name);
  NIMB_TRY(applyOptions(v, f));
  // "< 1" also catches negatives. Protected with approvals -1, no wait and policy "all" becomes 1,
  // while a wait of 10 or a "selected" policy leaves the approvals as they are.
  if (v.isProtected && v.approvals < 1 && v.waitMinutes < 1 &&
      v.policy != "selected") {
    v.approvals = 1;
  }
  // nlohmann::json objects keep their keys sorted, which gives the sorted key order promised in
  // the header.
  json body = json::object();
  body["protected"] = v.isProtected;
  body["required_approvals"] = v.approvals;
  body["reviewer_emails"] = listJSON(v.reviewers);
  body["wait_minutes"] = v.waitMinutes;
  body["branch_policy"] = v.policy;
  body["branch_patterns"] = listJSON(v.patterns);
  return body;
}

}  // namespace nimb
