// The run detail as text: header, jobs, steps with marks and diagnoses.
#include <ostream>

#include <fmt/format.h>

#include "api/fields.h"
#include "commands/runs.h"

namespace nimb {

using nlohmann::json;

namespace {

// s padded with blanks to at least width characters.
std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  // Padding counts charCount(s) rather than the byte size. A string already at or beyond width is
  // kept whole, not cut.
  for (size_t n = charCount(s); n < width; n++) out += ' ';
  return out;
}

const char* stepMark(api::Conclusion conclusion) {
  switch (conclusion) {
    case api::Conclusion::Success: return "✓";
    case api::Conclusion::Failure: return "✗";
    case api::Conclusion::Skipped: return "-";
    case api::Conclusion::Cancelled: return "!";
    // Any other conclusion, including none, prints a blank so that the step names stay in one
    // column.
    default: return " ";
  }
}

struct Remediation {
  bool applied = false;
  bool approved = false;
  std::string result;
};

struct Diagnosis {
  std::string kind;
  std::string summary;
  std::string suggestion;
  std::optional<Remediation> remediation;
};

// nullopt when the diagnosis does not decode.
std::optional<Diagnosis> decodeDiagnosis(const json& raw) {
  Diagnosis d;
  // fixable must have the right type for the diagnosis to decode, but its value is never printed.
  bool fixable = false;
  api::FieldReader f(raw, "diagnosis");
  f.str("kind", d.kind).str("summary", d.summary)
      .str("suggestion", d.suggestion).boolean("fixable", fixable);
  if (!f.status().ok()) return std::nullopt;
  if (const json* r = f.find("remediation")) {
    Remediation rem;
    std::vector<std::string> fix;
    api::FieldReader rf(*r, "remediation");
    rf.boolean("applied", rem.applied).boolean("approved", rem.approved)
        .str("result", rem.result);
    // A decode error inside the remediation drops the whole diagnosis, not only the remediation.
    if (!rf.status().ok()) return std::nullopt;
    // The fix list is only checked. It must be an array whose elements are strings or null, or the
    // whole diagnosis is dropped.
    if (const json* f2 = rf.find("fix")) {
      if (!f2->is_array()) return std::nullopt;
      for (const json& el : *f2) {
        if (!el.is_string() && !el.is_null()) return std::nullopt;
      }
    }
    d.remediation = rem;
  }
  return d;
}

void printDiagnosis(std::ostream& out, const api::ojson& raw) {
  std::optional<Diagnosis> d = decodeDiagnosis(json(raw));
  // A diagnosis that fails to decode or has no kind prints nothing, and the step line above it
  // still stands.
  if (!d || d->kind.empty()) return;
  out << fmt::format("      → {}: {}\n        fix: {}\n", d->kind, d->summary,
                     d->suggestion);
  if (d->remediation) {
    out << fmt::format("        remediation: {} (applied={} approved={})\n",
                       d->remediation->result, d->remediation->applied,
                       d->remediation->approved);
  }
}

void printJob(std::ostream& out, const api::Job& j) {
  // An empty conclusion shows as "-".
  out << "  " << padRight(j.name, 28) << ' ' << padRight(j.status.text(), 11) << ' '
      << (j.conclusion.empty() ? "-" : j.conclusion.text());
  if (!j.runnerName.empty()) out << "  @" << j.runnerName;
  // The attempt count is shown only from the second attempt on.
  if (j.attempt > 1) out << "  attempt " << j.attempt;
  out << '\n';
  for (const api::Step& s : j.steps) {
    out << "    " << stepMark(s.conclusion.value()) << ' ' << padRight(s.name, 36)
        << ' ' << s.status.text() << '\n';
    printDiagnosis(out, s.diagnosis);
  }
}

}  // namespace

void renderRun(std::ostream& out, const api::RunDetail& d) {
  const api::Run& r = d.run;
  out << fmt::format(
      "run {} #{} — {} {} ({} {})\n  project {}, workflow {}, sha {}\n",
      shortID(r.id), r.runNumber, r.status.text(), r.conclusion.text(), r.event, r.ref,
      r.projectSlug, r.workflowName, shortText(r.sha, 8));
  for (const api::Job& j : d.jobs) printJob(out, j);
}

Status showRun(Cli& c, const Context& ctx, const std::string& runId) {
  Expected<api::RunDetail> d = fetchRunDetail(c.api(), ctx, runId);
  NIMB_TRY(d);
  // Both forms come from the one fetched detail, and api::encode runs before orJSON is called.
  c.orJSON(api::encode(*d), [&] { renderRun(*c.out, *d); });
  return Status();
}

}  // namespace nimb
