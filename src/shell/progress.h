#pragma once
// A one-line progress indication for long work on a terminal: the line is
// redrawn in place at most every kInterval and erased before anything else
// is written to that stream.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace nimb {

class Progress {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;
  static constexpr std::chrono::milliseconds kInterval{100};

  // A null out disables every call: nothing is ever written.
  explicit Progress(std::ostream* out, Clock now = std::chrono::steady_clock::now);
  // Erases the line, so that no way out leaves it on the screen.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return out_ != nullptr; }
  // Time since the reporter was made.
  std::chrono::steady_clock::duration elapsed() const;
  // Redraws the line with text() once kInterval has passed since the last
  // redraw (or the start); text is not built otherwise.
  void update(const std::function<std::string()>& text);
  // Draws the final state whatever the throttle says, then erases the line.
  void finish(const std::string& text);
  // Erases the line when one is shown.
  void clear();

 private:
  void draw(const std::string& text);

  std::ostream* out_;
  Clock now_;
  TimePoint start_;
  TimePoint last_;
  std::string shown_;
  bool visible_ = false;
};

}  // namespace nimb
