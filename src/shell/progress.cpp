/*
 * Keeps one status line redrawn in place: update allows at most one redraw per kInterval, finish
 * forces the last text onto the screen, and clear erases the line. shown_ and visible_ track what
 * is on screen, so finish skips a needless redraw and clear writes nothing when the line is blank.
 */
#include "shell/progress.h"

namespace nimb {

Progress::Progress(std::ostream* out, Clock now)
    : out_(out), now_(std::move(now)), start_(now_()), last_(start_) {}

Progress::~Progress() { clear(); }

std::chrono::steady_clock::duration Progress::elapsed() const {
  return now_() - start_;
}

void Progress::update(const std::function<std::string()>& text) {
  if (out_ == nullptr) return;
  TimePoint t = now_();
  // last_ starts at start_, so a call made at the very start is skipped, as if the start were a
  // redraw.
  if (t - last_ < kInterval) return;
  last_ = t;
  draw(text());
}

void Progress::finish(const std::string& text) {
  if (out_ == nullptr) return;
  if (!visible_ || text != shown_) draw(text);
  clear();
}

void Progress::clear() {
  if (out_ == nullptr || !visible_) return;
  *out_ << "\r\033[K" << std::flush;
  visible_ = false;
  shown_.clear();
}

void Progress::draw(const std::string& text) {
  // One write: an unbuffered stream would otherwise flicker.
  *out_ << ('\r' + text + "\033[K") << std::flush;
  shown_ = text;
  visible_ = true;
}

}  // namespace nimb
