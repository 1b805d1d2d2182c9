// Aligned text tables. Lines are tab-separated cells; every cell but the
// last of a line belongs to a column, and a column's width is decided per
// block of consecutive lines that all have a cell in it (so a line with
// fewer cells starts new blocks for the columns it lacks). A cell that
// holds a tab or a newline splits as the text says.
#include <ostream>

#include "shell/out.h"

namespace nimb {
namespace {

constexpr size_t kPadding = 2;

struct Cell {
  std::string_view text;
  size_t width = 0;  // characters
};

using Line = std::vector<Cell>;

std::vector<Line> splitCells(std::string_view text) {
  std::vector<Line> lines(1);
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i < text.size() && text[i] != '\t' && text[i] != '\n') continue;
    std::string_view t = text.substr(start, i - start);
    lines.back().push_back({t, charCount(t)});
    if (i < text.size() && text[i] == '\n') lines.emplace_back();
    start = i + 1;
  }
  return lines;
}

struct Run {
  size_t start;
  size_t width;
};

// widths[i][j]: the padded width of column j on line i. One sweep keeps an
// open run per column, so the work is linear in the number of cells.
std::vector<std::vector<size_t>> columnWidths(const std::vector<Line>& lines) {
  std::vector<std::vector<size_t>> widths(lines.size());
  std::vector<Run> open;
  auto close = [&](size_t end) {
    const Run& r = open.back();
    for (size_t l = r.start; l < end; l++) widths[l][open.size() - 1] = r.width;
    open.pop_back();
  };
  for (size_t i = 0; i < lines.size(); i++) {
    size_t cols = lines[i].size() - 1;
    widths[i].resize(cols);
    while (open.size() > cols) close(i);
    for (size_t j = 0; j < cols; j++) {
      size_t w = lines[i][j].width + kPadding;
      if (j == open.size()) open.push_back({i, w});
      else if (w > open[j].width) open[j].width = w;
    }
  }
  while (!open.empty()) close(lines.size());
  return widths;
}

}  // namespace

void table(std::ostream& out, const std::vector<std::string>& headers,
           const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  auto addLine = [&](const std::vector<std::string>& cells) {
    for (size_t j = 0; j < cells.size(); j++) {
      if (j > 0) text += '\t';
      text += cells[j];
    }
    text += '\n';
  };
  addLine(headers);
  for (const auto& r : rows) addLine(r);

  auto lines = splitCells(text);
  auto widths = columnWidths(lines);
  std::string buf;
  for (size_t i = 0; i < lines.size(); i++) {
    const Line& line = lines[i];
    for (size_t j = 0; j < line.size(); j++) {
      buf += line[j].text;
      if (j < widths[i].size()) buf.append(widths[i][j] - line[j].width, ' ');
    }
    if (i + 1 < lines.size()) buf += '\n';
  }
  out << buf;  // the whole table at once
}

}  // namespace nimb
