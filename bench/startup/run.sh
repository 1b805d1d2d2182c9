#!/usr/bin/env bash
# Start-up of an offline command: `nimb version` against /bin/true and
# `git --version`, the whole process each time. The target is nimb within
# twice /bin/true.
# Needs: make build (build/nimb), scripts/setup --bench (hyperfine).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
nimb=${NIMB:-$root/build/nimb}
[ -x "$nimb" ] || { echo "run 'make build' first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "run 'scripts/setup --bench' first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No configuration file of the user's: the same work on every machine.
export XDG_CONFIG_HOME=$work

hyperfine -N --warmup 50 --runs "${RUNS:-1000}" --export-csv "$work/r.csv" \
  "/bin/true" "$nimb version" "git --version" >/dev/null
# command,mean,stddev,... in seconds; the first row after the header is /bin/true.
awk -F, 'NR == 2 { base = $2 }
         NR > 1 { printf "%-28s %.3f ms  (%.2fx /bin/true)\n", $1, $2 * 1000, $2 / base }' "$work/r.csv"
