#include "shell/out.h"

#include <cmath>

#include <fmt/format.h>

#include "support/utf8.h"

namespace nimb {
namespace {

using namespace std::chrono;

// "<", ">" and "&" never occur outside strings in JSON text, so escaping
// them in the finished text touches string contents only.
std::string escapeHTML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

template <typename J>
void writeJSON(std::ostream& out, const J& v) {
  // Invalid UTF-8 in a string becomes U+FFFD instead of failing the dump.
  out << escapeHTML(v.dump(2, ' ', false, J::error_handler_t::replace))
      << '\n';
}

}  // namespace

Status checkOutput(std::ostream& out) {
  if (out.flush()) return Status();
  return errorf("cannot write the output: it was closed or is full");
}

void printJSON(std::ostream& out, const nlohmann::ordered_json& v) {
  writeJSON(out, v);
}

void printJSON(std::ostream& out, const nlohmann::json& v) {
  writeJSON(out, v);
}

std::string rel(const std::optional<Timestamp>& t) {
  return rel(t, system_clock::now());
}

std::string rel(const std::optional<Timestamp>& t, SysTime now) {
  if (!t) return "-";
  auto d = now - t->at;
  // A time that has not come yet (an expiry) reads "in 5m"; less than a
  // second ahead is clock skew and reads as just now.
  bool future = d <= -1s;
  auto a = future ? -d : d;
  if (a < 60s) {
    auto n = duration_cast<seconds>(a).count();
    return future ? fmt::format("in {}s", n) : fmt::format("{}s ago", n);
  }
  if (a < 1h) {
    auto n = duration_cast<minutes>(a).count();
    return future ? fmt::format("in {}m", n) : fmt::format("{}m ago", n);
  }
  if (a < 24h) {
    auto n = duration_cast<hours>(a).count();
    return future ? fmt::format("in {}h", n) : fmt::format("{}h ago", n);
  }
  auto local = t->at + seconds(t->offsetSeconds);
  year_month_day ymd{floor<days>(local)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string relT(const Timestamp& t) { return rel(std::optional(t)); }

std::string humanBytes(int64_t n) {
  if (n < 1024) return fmt::format("{}B", n);
  // Units go on past T so that every 64-bit size has one.
  static constexpr char kUnits[] = "KMGTPE";
  int64_t v = n / 1024;
  int k = 0;
  while (v >= 1024) {
    v /= 1024;
    k++;
  }
  double x = static_cast<double>(n) / std::pow(1024.0, k + 1);
  return fmt::format("{:.1f}{}", x, kUnits[k]);
}

std::string first(std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (!t.empty()) return std::string(t);
  return "";
}

std::string shortText(std::string_view s, size_t n) {
  return std::string(s.size() > n ? s.substr(0, n) : s);
}

std::string shortID(std::string_view s) { return shortText(s, 8); }

size_t charCount(std::string_view s) { return utf8Length(s); }

}  // namespace nimb
