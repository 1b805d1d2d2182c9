/*
 * Decides which credential the runner uses: the one stored in the work folder, or one from a join
 * request carrying the token, the labels from effectiveLabels and the host figures. The folder is
 * made private before anything is read or saved, and a new credential is saved before it is
 * returned.
 */
#include "runner/agent/join.h"

#include "support/quote.h"
#include "support/text.h"
#include "support/json_parse.h"

namespace nimb::runner::agent {

namespace {

using json = nlohmann::json;

}  // namespace

std::vector<std::string> effectiveLabels(const std::vector<std::string>& given,
                                         const HostFigures& host) {
  std::vector<std::string> all = {"self-hosted"};
  if (!host.os.empty()) all.push_back(host.os);
  if (!host.arch.empty()) all.push_back(archLabel(host.arch));
  all.insert(all.end(), given.begin(), given.end());
  std::vector<std::string> out;
  for (const std::string& l : all) {
    bool seen = false;
    // Case-insensitive and order-keeping: host linux/x86_64 with given {"Linux","gpu"} yields
    // self-hosted, linux, x64, gpu.
    for (const std::string& o : out) seen = seen || toLower(o) == toLower(l);
    if (!seen) out.push_back(l);
  }
  return out;
}

Expected<Credential> obtainCredential(const Context& ctx, const AgentOptions& o,
                                    const HostFigures& host, std::ostream& out) {
  NIMB_TRY(ensurePrivateDir(o.workDir));
  Expected<std::optional<Credential>> stored = loadCredential(o.workDir);
  NIMB_TRY(stored);
  if (*stored) {
    const Credential& c = **stored;
    // An exact string comparison: any difference in the URL refuses the folder.
    if (c.controlUrl != o.controlUrl) {
      return errorf("{} belongs to runner {} of {}; give this control plane another --work folder",
                    o.workDir, c.runnerId, c.controlUrl);
    }
    return c;
  }
  // A token given alongside a stored credential was ignored above.
  if (o.joinToken.empty()) {
    return errorf(
        "no runner credential in {}: give --token (or NIMB_RUNNER_JOIN_TOKEN) "
        "from `nimb runners enroll`",
        o.workDir);
  }
  json body = {{"token", o.joinToken},
               {"name", o.name},
               {"labels", effectiveLabels(o.labels, host)},
               {"auto_update", o.selfUpdate == SelfUpdate::On}};
  putFigures(host, body);
  // No runner credential exists yet, so the client gets an empty one.
  ControlPlane anonymous(o.controlUrl, "");
  Expected<json> a = anonymous.join(ctx, body);
  if (!a.ok()) {
    if (a.error().kind == ErrorKind::Api && a.error().status == 401) {
      return errorf("the control plane refused the join token ({}); get a new one with `nimb runners enroll`",
                    a.error().message);
    }
    return wrap("join", a.error());
  }
  Credential c;
  // The URL comes from the options; the rest comes from the answer.
  c.controlUrl = o.controlUrl;
  c.runnerId = textAt(*a, "runner_id");
  c.name = textAt(*a, "name");
  c.secret = textAt(*a, "credential");
  if (c.runnerId.empty() || c.secret.empty()) {
    return errorf("the control plane's join answer lacks runner_id or credential");
  }
  NIMB_TRY(saveCredential(o.workDir, c));
  out << "nimb-runner: joined as " << c.name << " (" << c.runnerId << "); credential kept in "
      << o.workDir << "\n";
  return c;
}

}  // namespace nimb::runner::agent
