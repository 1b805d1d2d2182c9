/*
 * Turns a step's `shell` value into an argv template plus a script extension, and fills the
 * template with a script path. Known names map to fixed command lines. Any other value must itself
 * be a template containing {0}; it is split into words and gets no extension.
 */
#include "runner/shell.h"

#include "support/text.h"

namespace nimb::runner {

Expected<ShellCommand> shellCommand(const std::string& raw) {
  // Surrounding spaces are ignored, so " bash " and an empty value both give the default bash
  // line.
  std::string shell(trimSpace(raw));
  if (shell.empty() || shell == "bash")
    return ShellCommand{{"bash", "--noprofile", "--norc", "-eo", "pipefail", "{0}"}, ".sh"};
  if (shell == "sh") return ShellCommand{{"sh", "-e", "{0}"}, ".sh"};
  if (shell == "python") return ShellCommand{{"python", "{0}"}, ".py"};
  if (shell == "pwsh" || shell == "powershell")
    return ShellCommand{{"pwsh", "-command", ". '{0}'"}, ".ps1"};
  if (shell == "cmd") return errorf("shell \"cmd\" is only available on Windows runners");
  if (shell.find("{0}") == std::string::npos)
    return errorf("shell \"{}\" is neither a known shell nor a template with {{0}}", shell);
  // For example, "perl {0}" becomes {"perl", "{0}"} and the script file has no extension.
  return ShellCommand{splitWords(shell), ""};
}

std::vector<std::string> withScript(const std::vector<std::string>& argv,
                                    const std::string& scriptPath) {
  std::vector<std::string> out;
  for (std::string a : argv) {
    // Replaces every {0} in each argument, not only the first: "a{0}b{0}" with "/s" becomes
    // "a/sb/s".
    for (size_t at; (at = a.find("{0}")) != std::string::npos;) a.replace(at, 3, scriptPath);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace nimb::runner
