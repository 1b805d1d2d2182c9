// The command table and the context each command runs under.
#include <chrono>
#include <iostream>
#include <string_view>

#include "app/app.h"
#include "app/help_render.h"
#include "commands/commands.h"
#include "shell/interrupt.h"
#include "support/quote.h"
#include "support/terminal_text.h"
#include "version/version.h"

namespace nimb {
namespace {

// What a command runs under: nothing, the 60-second deadline of
// control-plane commands, cancellation by an interrupt (exec), or both for
// commands that write files a signal must not leave half-written.
enum class Scope { None, Deadline, Interrupt, DeadlineInterrupt };

constexpr size_t kMaxErrorLine = 4096;

using Handler = Status (*)(Cli&, const Context&, const Args&);

struct CommandEntry {
  std::string_view word;
  Scope scope;
  Handler run;
};

// Adapters from the handlers' own signatures to Handler.
template <Status (*F)(Cli&, const Args&)>
Status noContext(Cli& c, const Context&, const Args& args) {
  return F(c, args);
}
template <Status (*F)(Cli&, const Context&)>
Status noArgs(Cli& c, const Context& ctx, const Args&) {
  return F(c, ctx);
}
template <Status (*F)(Cli&, const Context&, const Args&)>
Status withContext(Cli& c, const Context& ctx, const Args& args) {
  return F(c, ctx, args);
}

Status printVersion(Cli& c, const Context&, const Args&) {
  *c.out << "nimb " << version::Version << '\n';
  return Status();
}

// To add a command, add one line: its word (matched exactly), its scope and
// its handler wrapped in the adapter for its signature (noContext for
// handlers without a context, noArgs for those without arguments,
// withContext for the rest).
constexpr CommandEntry kCommands[] = {
    {"login", Scope::Deadline, withContext<cmdLogin>},
    {"logout", Scope::Deadline, noArgs<cmdLogout>},
    {"whoami", Scope::Deadline, noArgs<cmdWhoami>},
    {"token", Scope::Deadline, withContext<cmdToken>},
    {"projects", Scope::Deadline, withContext<cmdProjects>},
    {"runs", Scope::Deadline, withContext<cmdRuns>},
    {"exec", Scope::Interrupt, withContext<cmdExec>},
    {"runners", Scope::Deadline, withContext<cmdRunners>},
    {"artifacts", Scope::DeadlineInterrupt, withContext<cmdArtifacts>},
    {"cache", Scope::Deadline, withContext<cmdCache>},
    {"settings", Scope::Deadline, withContext<cmdSettings>},
    {"secrets", Scope::Deadline, withContext<cmdSecrets>},
    {"environments", Scope::Deadline, withContext<cmdEnvironments>},
    {"deployments", Scope::Deadline, withContext<cmdDeployments>},
    {"config", Scope::None, noContext<cmdConfig>},
    {"lint", Scope::None, noContext<cmdLint>},
    {"split", Scope::None, noContext<cmdSplit>},
    {"version", Scope::None, printVersion},
    {"--version", Scope::None, printVersion},
    {"-v", Scope::None, printVersion},
};

const CommandEntry* lookup(std::string_view word) {
  for (const CommandEntry& cmd : kCommands)
    if (cmd.word == word) return &cmd;
  return nullptr;
}

Status run(const CommandEntry& cmd, Cli& c, const Args& args) {
  switch (cmd.scope) {
    case Scope::Deadline: {
      Context ctx(std::chrono::seconds(60));
      return cmd.run(c, ctx, args);
    }
    case Scope::Interrupt: {
      InterruptContext ic;
      return cmd.run(c, ic.context(), args);
    }
    case Scope::DeadlineInterrupt: {
      InterruptContext ic(std::chrono::seconds(60));
      return cmd.run(c, ic.context(), args);
    }
    case Scope::None:
      break;
  }
  Context background;
  return cmd.run(c, background, args);
}

// "--help" or "-h" among the words after the command word. A word right
// after an option is that option's value (every option takes one), so
// `secrets set X --value -h` still sets the value "-h".
bool asksForHelp(const Args& words) {
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    if (w == "--help" || w == "-h") return true;
    if (w.size() > 2 && w.rfind("--", 0) == 0 && w.find('=') == std::string::npos) i++;
  }
  return false;
}

}  // namespace

int dispatch(Cli& c, const std::vector<std::string>& args) {
  const std::string& word = args.at(0);
  Args rest(args.begin() + 1, args.end());
  if (const help::Family* family = help::findFamily(word); family && asksForHelp(rest)) {
    *c.out << help::familyHelp(*family) << std::flush;
    return 0;
  }
  const CommandEntry* cmd = lookup(word);
  Status s = cmd ? run(*cmd, c, rest)
                 : errorf("unknown command {} — see nimb help", quote(word));
  return s.ok() ? 0 : reportError(c, s.error());
}

int reportError(Cli& c, const Error& e) {
  c.out->flush();
  // A server's error body can be megabytes: the line shows its start.
  *c.err << "nimb: " << capText(e.text, kMaxErrorLine) << '\n';
  return e.kind == ErrorKind::Usage ? 2 : 1;
}

}  // namespace nimb
