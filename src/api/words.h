#pragma once
// The status and conclusion words of the control plane's records. The words
// this program knows are enum values; any other word is kept as its text,
// so that a newer control plane's words pass through unchanged.

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace nimb::api {

// The lifecycle of a run, job or step, and of a step's log.
enum class RunStatus { None, Other, Queued, Waiting, Running, Completed, Cancelled };
// How a run, job or step ended; None before the end.
enum class Conclusion { None, Other, Success, Failure, Cancelled, Skipped };
enum class RunnerStatus { None, Other, Online, Offline };
enum class DeploymentStatus { None, Other, Waiting, Approved, Rejected };

template <typename E>
struct WordTable;

template <>
struct WordTable<RunStatus> {
  static constexpr std::array<std::pair<RunStatus, std::string_view>, 5> kWords{{
      {RunStatus::Queued, "queued"},
      {RunStatus::Waiting, "waiting"},
      {RunStatus::Running, "running"},
      {RunStatus::Completed, "completed"},
      {RunStatus::Cancelled, "cancelled"},
  }};
};

template <>
struct WordTable<Conclusion> {
  static constexpr std::array<std::pair<Conclusion, std::string_view>, 4> kWords{{
      {Conclusion::Success, "success"},
      {Conclusion::Failure, "failure"},
      {Conclusion::Cancelled, "cancelled"},
      {Conclusion::Skipped, "skipped"},
  }};
};

template <>
struct WordTable<RunnerStatus> {
  static constexpr std::array<std::pair<RunnerStatus, std::string_view>, 2> kWords{{
      {RunnerStatus::Online, "online"},
      {RunnerStatus::Offline, "offline"},
  }};
};

template <>
struct WordTable<DeploymentStatus> {
  static constexpr std::array<std::pair<DeploymentStatus, std::string_view>, 3>
      kWords{{
          {DeploymentStatus::Waiting, "waiting"},
          {DeploymentStatus::Approved, "approved"},
          {DeploymentStatus::Rejected, "rejected"},
      }};
};

// The text of a known word; empty for None and Other.
template <typename E>
constexpr std::string_view wordText(E e) {
  for (const auto& [value, text] : WordTable<E>::kWords) {
    if (value == e) return text;
  }
  return {};
}

// The enum value of a text: None when empty, Other when not in the table.
template <typename E>
constexpr E wordValue(std::string_view text) {
  if (text.empty()) return E::None;
  for (const auto& [value, word] : WordTable<E>::kWords) {
    if (word == text) return value;
  }
  return E::Other;
}

// A word as a record holds it: the enum value and the exact text.
template <typename E>
class Word {
 public:
  Word() = default;
  Word(E e) : value_(e), text_(wordText(e)) {}  // NOLINT: implicit on purpose
  explicit Word(std::string text)
      : value_(wordValue<E>(text)), text_(std::move(text)) {}

  E value() const { return value_; }
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const Word& w, E e) { return w.value_ == e; }
  friend bool operator==(const Word& a, const Word& b) {
    return a.text_ == b.text_;
  }

 private:
  E value_ = E::None;
  std::string text_;
};

}  // namespace nimb::api
