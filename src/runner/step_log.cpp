/*
 * Turns a step's raw output into masked log text for the sink. write splits the stream at newlines
 * and keeps any unfinished tail in held_. Each finished line goes to processLine, which either
 * acts on a workflow command or hands the text to line. idle writes a safe prefix of the tail
 * early and sets midLine_, and the rest of that line then skips command parsing. emit applies the
 * byte cap and keeps the first sink failure, and remember keeps the most recent masked lines.
 */
#include "runner/step_log.h"

#include <fmt/format.h>

namespace nimb::runner {
namespace {

// After 41 lines have been remembered, the oldest 11 are gone and the window starts at the 12th.
constexpr size_t kLastLines = 30;

// "name k=v,k=v::message" after the leading "::".
struct Command {
  std::string_view name;
  std::map<std::string, std::string> props;
  std::string_view message;
};

// For "::error file=a.c,line=3::bad" this gives name "error", props file=a.c and line=3, and
// message "bad". The split is at the first "::", so the message may itself hold "::". A pair
// without '=' is dropped, and a repeated key keeps its last value.
bool parseCommand(std::string_view line, Command& c) {
  if (line.substr(0, 2) != "::") return false;
  std::string_view rest = line.substr(2);
  size_t end = rest.find("::");
  if (end == std::string_view::npos) return false;
  std::string_view head = rest.substr(0, end);
  c.message = rest.substr(end + 2);
  size_t sp = head.find(' ');
  c.name = head.substr(0, sp);
  if (c.name.empty()) return false;
  if (sp == std::string_view::npos) return true;
  std::string_view props = head.substr(sp + 1);
  while (!props.empty()) {
    size_t comma = props.find(',');
    std::string_view kv = props.substr(0, comma);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos)
      c.props[std::string(kv.substr(0, eq))] = unescapeCommandValue(kv.substr(eq + 1));
    if (comma == std::string_view::npos) break;
    props.remove_prefix(comma + 1);
  }
  return true;
}

// Adds " (file:line)" only when a file property is present; a line property on its own is not
// shown.
std::string annotation(const char* label, const Command& c) {
  std::string where;
  auto file = c.props.find("file");
  if (file != c.props.end()) {
    where = file->second;
    auto ln = c.props.find("line");
    if (ln != c.props.end()) where += ":" + ln->second;
    where = " (" + where + ")";
  }
  return fmt::format("{}{}: {}", label, where, unescapeCommandValue(c.message));
}

}  // namespace

// Each escape is decoded once and its two code characters are skipped, so "%250A" becomes "%0A",
// not a newline. An unknown code, or a '%' with fewer than two characters after it, is copied
// unchanged.
std::string unescapeCommandValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '%' && i + 2 < v.size()) {
      std::string_view code = v.substr(i, 3);
      const char* rep = code == "%25" ? "%" : code == "%0D" ? "\r" : code == "%0A" ? "\n"
                      : code == "%3A" ? ":" : code == "%2C" ? "," : nullptr;
      if (rep) {
        out += rep;
        i += 2;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

StepLog::StepLog(JobSink& sink, int number, Masker& masker, size_t capBytes)
    : sink_(sink), number_(number), masker_(masker), cap_(capBytes) {}

// A trailing '\r' is dropped so CRLF output splits the same way as LF output. A line that idle
// already partly wrote is finished without command parsing, and the whole masked line gathered in
// lastPartial_ is what gets remembered.
void StepLog::write(std::string_view raw) {
  size_t start = 0;
  while (start < raw.size()) {
    size_t nl = raw.find('\n', start);
    if (nl == std::string_view::npos) {
      held_.append(raw.substr(start));
      return;
    }
    held_.append(raw.substr(start, nl - start));
    std::string whole = std::move(held_);
    held_.clear();
    if (!whole.empty() && whole.back() == '\r') whole.pop_back();
    if (midLine_) {
      std::string m = masker_.mask(whole);
      lastPartial_ += m;
      emit(m + "\n");
      remember(lastPartial_);
      lastPartial_.clear();
      midLine_ = false;
    } else {
      processLine(whole);
    }
    start = nl + 1;
  }
}

// Only the length that masker_.safeLength returns is written and erased from held_. When that
// length is zero, the whole tail waits for more output.
void StepLog::idle() {
  // A held line that may still turn out to be a command waits for its end.
  if (held_.empty() || (!midLine_ && held_.rfind("::", 0) == 0) ||
      (!midLine_ && held_ == ":"))
    return;
  size_t n = masker_.safeLength(held_);
  if (n == 0) return;
  std::string m = masker_.mask(std::string_view(held_).substr(0, n));
  lastPartial_ += m;
  emit(m);
  held_.erase(0, n);
  midLine_ = true;
}

void StepLog::line(std::string_view text) {
  std::string m = masker_.mask(text);
  emit(m + "\n");
  remember(m);
}

// Feeding one newline through write completes the tail as an ordinary line, which is parsed as a
// command only if none of it was written yet.
void StepLog::finish() {
  if (held_.empty() && !midLine_) return;
  write("\n");
}

void StepLog::processLine(std::string_view l) {
  if (command(l)) return;
  line(l);
}

// Returns true when the line was consumed and must not be logged. While stopToken_ is set, only a
// bare "::token::" is consumed, and it clears the token; every other line, "::error::literal"
// included, is logged as written. Unknown names and an empty stop token are also logged.
bool StepLog::command(std::string_view l) {
  Command c;
  if (!parseCommand(l, c)) return false;
  if (!stopToken_.empty()) {
    if (c.name == stopToken_ && c.message.empty() && c.props.empty()) {
      stopToken_.clear();
      return true;
    }
    return false;
  }
  if (c.name == "add-mask") {
    masker_.add(unescapeCommandValue(c.message));
    return true;
  }
  if (c.name == "error") return line(annotation("Error", c)), true;
  if (c.name == "warning") return line(annotation("Warning", c)), true;
  if (c.name == "notice") return line(annotation("Notice", c)), true;
  if (c.name == "group") return line("> " + unescapeCommandValue(c.message)), true;
  if (c.name == "endgroup" || c.name == "debug") return true;
  if (c.name == "stop-commands") {
    stopToken_ = std::string(c.message);
    return !stopToken_.empty();
  }
  if (c.name == "set-output") {
    auto name = c.props.find("name");
    if (name != c.props.end()) outputs_[name->second] = unescapeCommandValue(c.message);
    return true;
  }
  return false;
}

// With cap_ 10 and 10 bytes already written, "X\n" leaves an empty part and atLineStart_ still
// false, so the note begins with a newline. The size reads as MiB only when the cap is a whole
// number of MiB. Once capped_ is set nothing more reaches the sink, while commands and remember
// keep running.
void StepLog::emit(std::string_view text) {
  if (capped_ || text.empty()) return;
  std::string_view part = text;
  bool over = written_ + text.size() > cap_;
  if (over) part = text.substr(0, cap_ - written_);
  written_ += part.size();
  if (!part.empty()) {
    atLineStart_ = part.back() == '\n';
    Status st = sink_.appendLog(number_, part);
    if (!st.ok() && status_.ok()) status_ = st;
  }
  if (over) {
    capped_ = true;
    std::string size = cap_ % (1 << 20) == 0 ? fmt::format("{} MiB", cap_ >> 20)
                                             : fmt::format("{} bytes", cap_);
    std::string note = fmt::format("{}[log truncated: this step wrote more than {}]\n",
                                   atLineStart_ ? "" : "\n", size);
    Status st = sink_.appendLog(number_, note);
    if (!st.ok() && status_.ok()) status_ = st;
  }
}

void StepLog::remember(std::string_view maskedLine) {
  last_.emplace_back(maskedLine);
  if (last_.size() > kLastLines) last_.pop_front();
}

}  // namespace nimb::runner
