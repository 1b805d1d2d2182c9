#!/usr/bin/env bash
# Load on a local devserver (loopback only, bounded): ROUNDS rounds of
# CLIENTS clients x REQUESTS mixed requests, with the server's resident
# memory after each round. Needs a Release build with -DNIMB_BENCH=ON:
#   cmake -S . -B build-bench -G Ninja -DNIMB_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DNIMB_TESTS=OFF
#   cmake --build build-bench --target nimb-devserver devserver_load
#   bench/devserver/load.sh [ROUNDS] [CLIENTS] [REQUESTS]
# DEVSERVER=path runs another build of the server against the same load.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build-bench}
rounds=${1:-5}
clients=${2:-50}
requests=${3:-200}
work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export NIMB_DEV_USER=load@example.com NIMB_DEV_PASSWORD=load-password
# No runner of its own: the load's runner claims the jobs it appends logs to,
# and the other runs stay queued.
"${DEVSERVER:-$build/nimb-devserver}" --runners 0 --addr 127.0.0.1 --port 0 \
  --data "$work/data" --speed 1000 \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/server.out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/server.out")
[[ -n $url ]] || { cat "$work/server.err" >&2; exit 1; }
token=$(curl -s -X POST "$url/api/v1/auth/token" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$NIMB_DEV_USER\",\"password\":\"$NIMB_DEV_PASSWORD\"}" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
# Resident memory, processor time the server used so far, and the
# machine's load average (the figures depend on what else runs).
rss() {
  echo "$(awk '/^VmRSS/ {print $2 " kB"}' "/proc/$server_pid/status")," \
    "cpu $(awk '{printf "%.1f s", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$server_pid/stat")," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
echo "server RSS at start: $(rss)"
for r in $(seq "$rounds"); do
  mkdir -p "$work/round$r"
  timeout 600 "$build/bench/devserver_load" "$url" "$token" "$clients" "$requests" "$work/round$r"
  echo "round $r: server RSS $(rss)"
done
