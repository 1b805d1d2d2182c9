#pragma once
// One step's log on its way to the sink: split into lines, workflow
// commands acted on (masks, annotations, groups, old-style outputs), every
// byte masked before it leaves, capped in size, the last lines kept for a
// diagnosis. Partial lines are written when the output goes quiet, so a
// progress line shows while the step runs.

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runner/executor.h"
#include "runner/masker.h"

namespace nimb::runner {

class StepLog {
 public:
  StepLog(JobSink& sink, int number, Masker& masker, size_t capBytes);

  // Output of the step's process, in any pieces.
  void write(std::string_view raw);
  // The output went quiet: write a held partial line.
  void idle();
  // One whole line of the executor's own.
  void line(std::string_view text);
  // Writes whatever is still held.
  void finish();

  std::vector<std::string> lastLines() const { return {last_.begin(), last_.end()}; }
  // Outputs set with the old `set-output` command.
  const std::map<std::string, std::string>& commandOutputs() const { return outputs_; }
  // The first failure of the sink, if any.
  const Status& status() const { return status_; }

 private:
  void processLine(std::string_view line);
  bool command(std::string_view line);
  void emit(std::string_view maskedText);
  void remember(std::string_view maskedLine);

  JobSink& sink_;
  int number_;
  Masker& masker_;
  size_t cap_;
  size_t written_ = 0;
  bool atLineStart_ = true;  // the last byte written was a newline
  bool capped_ = false;
  std::string held_;     // the unfinished line
  bool midLine_ = false;  // part of the current line was already written
  std::string stopToken_;  // commands are off until "::token::"
  std::map<std::string, std::string> outputs_;
  std::deque<std::string> last_;
  std::string lastPartial_;
  Status status_;
};

// Decodes the %25, %0D, %0A, %3A and %2C escapes of command values.
std::string unescapeCommandValue(std::string_view v);

}  // namespace nimb::runner
