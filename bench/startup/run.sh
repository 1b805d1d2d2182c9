#!/usr/bin/env bash
# Start-up of an offline command: `nimb version` against /bin/true and
# `git --version`, the whole process each time. The target is nimb within
# twice /bin/true.
# Needs: make build (build/nimb), and either the interleaved timer of a bench
# build (make bench, or TIMER=path) or hyperfine (scripts/setup --bench).
# The timer runs the three commands in turn, round after round, so that a
# loaded machine's drift does not favour one of them; hyperfine runs each
# command's series at a different time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
nimb=${NIMB:-$root/build/nimb}
[ -x "$nimb" ] || { echo "run 'make build' first" >&2; exit 1; }
timer=${TIMER:-$root/build-bench/bench/startup_interleave}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No configuration file of the user's: the same work on every machine.
export XDG_CONFIG_HOME=$work

if [ -x "$timer" ]; then
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$timer" "${RUNS:-1000}" /bin/true "$nimb version" "git --version"
  exit
fi
command -v hyperfine >/dev/null || { echo "run 'scripts/setup --bench' first" >&2; exit 1; }

hyperfine -N --warmup 50 --runs "${RUNS:-1000}" --export-csv "$work/r.csv" \
  "/bin/true" "$nimb version" "git --version" >/dev/null
# command,mean,stddev,... in seconds; the first row after the header is /bin/true.
awk -F, 'NR == 2 { base = $2 }
         NR > 1 { printf "%-28s %.3f ms  (%.2fx /bin/true)\n", $1, $2 * 1000, $2 / base }' "$work/r.csv"
