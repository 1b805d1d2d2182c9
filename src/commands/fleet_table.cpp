/*
 * Builds table rows for the api fleet records, each a fixed sequence of strings, with now used for
 * the relative ages. Optional load figures show as - when absent. Status words are read through
 * text(), and draining takes the place of a runner's status.
 */
#include "commands/fleet_table.h"

#include <cmath>

#include <fmt/format.h>

namespace nimb {

// Joins with no spaces; a null list and an empty list both give empty text.
std::string joinList(const api::NullableStrings& l) {
  std::string out;
  if (!l) return out;
  for (size_t i = 0; i < l->size(); i++) {
    if (i > 0) out += ",";
    out += (*l)[i];
  }
  return out;
}

std::vector<std::string> runnerCells(const api::Runner& r, SysTime now) {
  std::string cpu = "-";
  // Rounded to a whole percent, so 0.4 shows as 0%.
  if (r.cpuPercent) cpu = fmt::format("{:.0f}%", *r.cpuPercent);
  std::string mem = "-";
  // A zero memory total gives - instead of a division by zero. For example, 1536 MiB used of 4096
  // MiB is 153600/4096 = 37.5, printed as 37%.
  if (r.memUsedBytes && r.memoryBytes > 0) {
    // Truncated, not rounded; 128-bit so that huge figures cannot overflow.
    __int128 pct = static_cast<__int128>(*r.memUsedBytes) * 100 / r.memoryBytes;
    mem = fmt::format("{}%", static_cast<int64_t>(pct));
  }
  std::string disk = "-";
  if (r.diskFreeBytes) disk = humanBytes(*r.diskFreeBytes) + " free";
  // The id is shortened by shortID.
  return {shortID(r.id),
          r.name,
          r.draining ? "draining" : r.status.text(),
          std::to_string(r.activeJobs),
          cpu,
          mem,
          disk,
          rel(r.lastHeartbeatAt, now)};
}

std::vector<std::string> secretCells(const api::Secret& s, SysTime now) {
  return {s.name, s.projectId ? "project" : "org", rel(s.updatedAt, now)};
}

std::vector<std::string> environmentCells(const api::Environment& e,
                                          SysTime now) {
  std::string branches = e.branchPolicy;
  // Patterns are listed only under the selected policy; other policies show their name.
  if (branches == "selected") branches = joinList(e.branchPatterns);
  std::string created =
      e.createdAt ? rel(e.createdAt, now) : std::string("0001-01-01");
  return {e.name,
          e.isProtected ? "protected" : "open",
          std::to_string(e.requiredApprovals),
          fmt::format("{}m", e.waitMinutes),
          branches,
          joinList(e.reviewerEmails),
          created};
}

std::vector<std::string> deploymentCells(const api::Deployment& d) {
  // Only an approvals list is counted, and anything else counts as 0. Two approvals against three
  // required give 2/3.
  size_t given = d.approvals.is_array() ? d.approvals.size() : 0;
  return {d.projectSlug,
          d.environmentName,
          d.status.text(),
          d.jobName,
          fmt::format("#{}", d.runNumber),
          fmt::format("{}/{}", given, d.requiredApprovals),
          d.jobId};
}

}  // namespace nimb
