/*
 * The command table: each family's forms, options and examples are constexpr arrays of string
 * views, gathered in kFamilies, which families() exposes and findFamily searches by word. Every
 * renderer walks kFamilies in its stored order, so it is the order of the man page and the
 * completion arrays. The args strings follow the notation the renderers parse: an option is always
 * followed by exactly one value word, placeholders are in angle brackets, literal choices are
 * joined by bars, and "..." marks a repeated slot. Options listed here but absent from every
 * form's args still show in help, man page and value completion.
 */
#include "app/help_table.h"

namespace nimb::help {
namespace {

using E = std::string_view;

// Without a sub this form completes as "login . -- --email --password --name --days".
constexpr Form kLogin[] = {
    {"", "[--email E] [--password P] [--name N] [--days D]",
     "exchange email+password for an API token and save it; the password is read without echo when not given"}};
// None of these values is a literal choice, DIR or FILE, so login adds nothing to the value
// completions; in help the longest label "--password P" (12) sets the column, giving "--email E"
// six spaces.
constexpr Option kLoginOpts[] = {
    {"--email", "E", "account e-mail (asked for when not given)"},
    {"--password", "P", "password (read without echo when not given)"},
    {"--name", "N", "name of the API token to create"},
    {"--days", "D", "days until the token expires"}};
// Examples are printed verbatim, two spaces in, under the Examples heading.
constexpr E kLoginEx[] = {"nimb --server https://ci.example.com login --email me@example.com"};

// Empty args give the usage line "nimb logout"; logout's family has no options, so its help has no
// Options section.
constexpr Form kLogout[] = {{"", "", "revoke the saved token and clear local credentials"}};
constexpr E kLogoutEx[] = {"nimb logout"};

constexpr Form kWhoami[] = {{"", "", "show the authenticated user"}};
constexpr E kWhoamiEx[] = {"nimb whoami --json"};

// <token-id> is not a kind the completion scripts fill, so delete completes a free value "_".
constexpr Form kToken[] = {
    {"list", "", "list your API tokens"},
    {"create", "[--name N] [--scopes A,B] [--days D]", "create an API token and print it once"},
    {"delete", "<token-id>", "revoke an API token"}};
constexpr Option kTokenOpts[] = {
    {"--name", "N", "name of the new token"},
    {"--scopes", "A,B", "comma-separated scopes"},
    {"--days", "D", "days until the token expires"}};
constexpr E kTokenEx[] = {"nimb token create --name ci --days 30", "nimb token list"};

// The key alternatives are unbracketed literals, so completion offers them as "config set
// server|token|token_id|project _ --"; <value> becomes a free slot.
constexpr Form kConfig[] = {
    {"list", "", "print every key of the local configuration"},
    {"get", "server|token|token_id|project", "print one key"},
    {"set", "server|token|token_id|project <value>", "set a key and save the file"},
    {"unset", "server|token|token_id|project", "clear a key and save the file"}};
constexpr E kConfigEx[] = {"nimb config set server https://ci.example.com", "nimb config get project"};

// create's "--slug S" has no brackets but still counts as an option, and its value word is skipped
// like any other.
constexpr Form kProjects[] = {
    {"list", "", "list projects"},
    {"show", "<slug>", "show one project"},
    {"create", "--slug S [--name N] [--repo-url URL] [--repo-full-name O/R] [--local-path DIR] [--branch B]",
     "create a project from a repository address or a local path"},
    {"sync", "<slug>", "read the project's workflows again"},
    {"workflows", "<slug>", "list the project's workflows"}};
// Only --local-path, whose value is DIR, yields a value completion ("projects --local-path @dir").
constexpr Option kProjectsOpts[] = {
    {"--slug", "S", "short name of the new project (required)"},
    {"--name", "N", "display name"},
    {"--repo-url", "URL", "repository to clone"},
    {"--repo-full-name", "O/R", "owner/name of the repository"},
    {"--local-path", "DIR", "absolute path of a checkout on the server's host"},
    {"--branch", "B", "default branch"}};
constexpr E kProjectsEx[] = {"nimb projects create --slug demo --local-path \"$PWD\"",
                             "nimb projects workflows demo"};

// The sub "cancel|approve|rerun" becomes three completion lines but one man-page entry; trigger
// completes as "runs trigger _ _ -- --event --ref --sha --inputs" because <project> and
// <workflow-id|path|name> are not known kinds. --follow is written with the value 1 so it fits the
// one-value-per-option rule.
constexpr Form kRuns[] = {
    {"list", "[--status S] [--limit N] [--offset N]", "list runs, newest first"},
    {"show", "<run-id>", "show a run with its jobs, steps and diagnoses"},
    {"trigger", "[<project>] <workflow-id|path|name> [--event E] [--ref R] [--sha S] [--inputs JSON]",
     "trigger a run of a workflow"},
    {"cancel|approve|rerun", "<run-id>", "cancel, approve or rerun a run"},
    {"logs", "<run-id> [--job KEY] [--step N] [--follow 1]",
     "print step logs; with --follow keep printing until the steps end"},
    {"remediate", "<job-id> --step N", "approve a remediation proposal"}};
// Several options share a value letter (S for --status and --sha); the letters only label the
// value and produce no completion entries.
constexpr Option kRunsOpts[] = {
    {"--status", "S", "only runs with this status"},
    {"--limit", "N", "at most N runs"},
    {"--offset", "N", "skip the first N runs"},
    {"--event", "E", "event name of the triggered run"},
    {"--ref", "R", "git ref to run"},
    {"--sha", "S", "commit to run"},
    {"--inputs", "JSON", "workflow_dispatch inputs as a JSON object"},
    {"--job", "KEY", "only the steps of this job"},
    {"--step", "N", "only step N"},
    {"--follow", "1", "keep printing new log text until the steps end"}};
constexpr E kRunsEx[] = {"nimb runs list --status failure --limit 5",
                         "nimb runs logs <run-id> --follow 1"};

// self-update completes as "runners self-update @runner-id on|off --", offering the literal words
// after the runner.
constexpr Form kRunners[] = {
    {"list", "", "list the runner fleet"},
    {"drain|undrain|delete", "<runner-id>", "drain, undrain or delete a runner"},
    {"self-update", "<runner-id> on|off", "turn a runner's self-update on or off"},
    {"enroll", "[--name N] [--ttl MIN]", "mint a one-time join token"}};
constexpr Option kRunnersOpts[] = {
    {"--name", "N", "name the joining runner will get"},
    {"--ttl", "MIN", "minutes the join token stays valid"}};
constexpr E kRunnersEx[] = {"nimb runners enroll --name build-1 --ttl 30", "nimb runners drain <runner-id>"};

// --out FILE gives the value completion "artifacts --out @file".
constexpr Form kArtifacts[] = {
    {"list", "[--limit N]", "list artifacts"},
    {"download", "<artifact-id> [--out FILE]",
     "download an artifact; a failed download leaves no file behind"}};
constexpr Option kArtifactsOpts[] = {
    {"--limit", "N", "at most N artifacts"},
    {"--out", "FILE", "where to write the download (default <artifact-id>.tar.gz)"}};
constexpr E kArtifactsEx[] = {"nimb artifacts download <artifact-id> --out logs.tar.gz"};

// <cache-id> is not a known kind, so delete completes a free value.
constexpr Form kCache[] = {
    {"list", "[--limit N]", "list cache entries"},
    {"delete", "<cache-id>", "delete a cache entry"}};
constexpr Option kCacheOpts[] = {{"--limit", "N", "at most N entries"}};
constexpr E kCacheEx[] = {"nimb cache list --limit 20"};

// Four forms share the sub "set"; each gets its own man-page entry and completion line, told apart
// by the first literal slot (self_heal, public_ci, auto_update, fork_gate).
constexpr Form kSettings[] = {
    {"get", "[--project S]", "show organisation or project settings"},
    {"set", "self_heal off|auto|approve [--project S]", "what the control plane does when a job fails"},
    {"set", "public_ci on|off", "whether public repositories may run"},
    {"set", "auto_update on|off", "whether runners update themselves"},
    {"set", "fork_gate off|all|first-time --project S", "which pull requests from forks wait for approval"}};
constexpr Option kSettingsOpts[] = {{"--project", "S", "the project's settings instead of the organisation's"}};
constexpr E kSettingsEx[] = {"nimb settings set self_heal approve",
                             "nimb settings set fork_gate first-time --project demo"};

// <name> is a free value in every form; --project and --value take words the scripts do not fill.
constexpr Form kSecrets[] = {
    {"list", "[--project S]", "list secret names; values are never shown"},
    {"set", "<name> [--value V] [--project S]", "set a secret; the value is read without echo when not given"},
    {"delete", "<name> [--project S]", "delete a secret"}};
constexpr Option kSecretsOpts[] = {
    {"--project", "S", "the project's secrets instead of the organisation's"},
    {"--value", "V", "the secret's value"}};
constexpr E kSecretsEx[] = {"nimb secrets set DEPLOY_KEY --project demo"};

// The set form's options are bracketed one per pair, so each "[--x" and "Y]" pair is consumed
// together by the completion parser.
constexpr Form kEnvironments[] = {
    {"list", "[--project S]", "list deployment environments"},
    {"set",
     "<name> [--protected true|false] [--approvals N] [--reviewers a@b,c@d] [--wait MIN] [--branches all|PATTERN,PATTERN] [--project S]",
     "create or change an environment"},
    {"delete", "<name> [--project S]", "delete an environment"}};
// --protected true|false yields "environments --protected true|false"; --branches is rejected as a
// literal choice by its uppercase and comma, so it gets no value completion.
constexpr Option kEnvironmentsOpts[] = {
    {"--project", "S", "the project the environment belongs to"},
    {"--protected", "true|false", "whether deployments wait for approval"},
    {"--approvals", "N", "approvals needed"},
    {"--reviewers", "a@b,c@d", "who may approve"},
    {"--wait", "MIN", "minutes to wait before a deployment starts"},
    {"--branches", "all|PATTERN,PATTERN", "branches allowed to deploy"}};
constexpr E kEnvironmentsEx[] = {"nimb environments set production --protected true --approvals 1"};

// "approve|reject" expands to two completion lines.
constexpr Form kDeployments[] = {
    {"list", "[--project S]", "list deployments waiting at a gate"},
    {"approve|reject", "<job-id>", "approve or reject a waiting deployment"}};
constexpr Option kDeploymentsOpts[] = {{"--project", "S", "only this project's deployments"}};
constexpr E kDeploymentsEx[] = {"nimb deployments approve <job-id>"};

// <workflow> is a known kind and completes as @workflow.
constexpr Form kExec[] = {
    {"", "<workflow> [--dir DIR] [--pull DIR] [--event E] [--ref R] [--sha S]",
     "bundle the working tree, run on the fleet, stream logs; fails unless the run succeeds"}};
// --workflow appears only here and not in the form's args, so completion never offers it; --dir
// and --pull take DIR and complete as @dir.
constexpr Option kExecOpts[] = {
    {"--workflow", "W", "the workflow, instead of the positional word"},
    {"--dir", "DIR", "the working tree to bundle (default .)"},
    {"--pull", "DIR", "download the run's artifacts into DIR"},
    {"--event", "E", "event name (default workflow_dispatch)"},
    {"--ref", "R", "git ref reported to the run"},
    {"--sha", "S", "commit reported to the run"}};
constexpr E kExecEx[] = {"nimb exec .github/workflows/ci.yml --pull out"};

// "[<path> ...]" makes a repeated path slot, "@path*".
constexpr Form kLint[] = {
    {"", "[<path> ...] [--format text|json|gcc|github|sarif]",
     "offline compile of .github/workflows: will the control plane run it?"}};
constexpr Option kLintOpts[] = {
    {"--format", "text|json|gcc|github|sarif",
     "text (default), json (as --json), gcc (path:line:col: for editors), github (CI annotations), sarif (code scanning)"}};
constexpr E kLintEx[] = {"nimb lint", "nimb lint . --format gcc"};

// --root DIR yields "split --root @dir"; --pattern and --shards values are not completed.
constexpr Form kSplit[] = {
    {"", "--pattern GLOB --shards N [--root DIR]", "suggest strategy.split and file buckets"}};
constexpr Option kSplitOpts[] = {
    {"--pattern", "GLOB", "the test files, ** matches across directories"},
    {"--shards", "N", "number of shards"},
    {"--root", "DIR", "directory the pattern starts at (default .)"}};
constexpr E kSplitEx[] = {"nimb split --pattern 'tests/**/*_test.py' --shards 4"};

// Families with the same section are adjacent because manCommands starts a heading on each section
// change; moving one family away from its group would repeat a heading.
constexpr Family kFamilies[] = {
    {"login", "Auth", "sign in and save an API token", kLogin, kLoginOpts, kLoginEx},
    {"logout", "Auth", "revoke the saved token", kLogout, {}, kLogoutEx},
    {"whoami", "Auth", "show the authenticated user", kWhoami, {}, kWhoamiEx},
    {"token", "Auth", "manage API tokens", kToken, kTokenOpts, kTokenEx},
    {"config", "Config", "local CLI config (~/.config/nimb/config.json)", kConfig, {}, kConfigEx},
    {"projects", "Projects", "list, show, create and sync projects", kProjects, kProjectsOpts, kProjectsEx},
    {"runs", "Runs", "list, show, trigger and follow runs", kRuns, kRunsOpts, kRunsEx},
    {"exec", "Remote offload", "bundle the working tree, run on the fleet, stream logs", kExec, kExecOpts, kExecEx},
    {"settings", "Settings", "organisation and project settings", kSettings, kSettingsOpts, kSettingsEx},
    {"runners", "Runners", "administer the runner fleet", kRunners, kRunnersOpts, kRunnersEx},
    {"artifacts", "Artifacts, cache and secrets", "list and download artifacts", kArtifacts, kArtifactsOpts, kArtifactsEx},
    {"cache", "Artifacts, cache and secrets", "list and delete cache entries", kCache, kCacheOpts, kCacheEx},
    {"secrets", "Artifacts, cache and secrets", "manage secrets", kSecrets, kSecretsOpts, kSecretsEx},
    {"environments", "Environments", "manage deployment environments", kEnvironments, kEnvironmentsOpts, kEnvironmentsEx},
    {"deployments", "Environments", "approve or reject waiting deployments", kDeployments, kDeploymentsOpts, kDeploymentsEx},
    {"split", "Advisory", "suggest strategy.split and file buckets", kSplit, kSplitOpts, kSplitEx},
    {"lint", "Advisory", "offline compile of .github/workflows", kLint, kLintOpts, kLintEx},
};

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const Family> families() { return kFamilies; }

// Linear search that returns the first family with this word, or nullptr when none matches.
const Family* findFamily(std::string_view word) {
  for (const Family& f : kFamilies)
    if (f.word == word) return &f;
  return nullptr;
}

}  // namespace nimb::help
