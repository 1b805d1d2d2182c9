#!/usr/bin/env bash
# Bundling a generated source-like tree (320 MB unless told otherwise) with
# nimb, against `tar -cf - . | gzip -6` and `tar -cf - . | pigz -6`, side by
# side on 1, 2, 4 and every usable core (taskset). Wall time is the best of
# RUNS runs; peak memory is the largest resident set /usr/bin/time saw.
# Needs: scripts/setup --bench (pigz); builds bundle_bench itself.
# Usage: bench/bundle/run.sh [MB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mb=${1:-320}
runs=${RUNS:-3}
command -v pigz >/dev/null || { echo "pigz missing: scripts/setup --bench" >&2; exit 1; }

build=$root/build-bench
cmake -S "$root" -B "$build" -G Ninja -DNIMB_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DNIMB_TESTS=OFF >/dev/null
cmake --build "$build" --target bundle_bench >/dev/null
bench=$build/bench/bundle_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
export TMPDIR=$work  # the bundles land next to the other outputs
echo "== generating ${mb} MB of source-like files under $tree"
NIMB_BUNDLE_TREE=$tree NIMB_BUNDLE_TREE_MB=$mb "$bench" --benchmark_filter=BM_BundleTree >/dev/null
echo "tree: $(du -sm "$tree" | cut -f1) MB on disk, $(find "$tree" -type f | wc -l) files"

# best CPUS CMD...: the best wall time of $runs runs, and the largest peak
# resident set, as "seconds kilobytes".
best() {
  local cpus=$1; shift
  local t=999999 m=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cpus" "$@" >/dev/null
    read -r e k <"$work/time"
    t=$(awk -v a="$t" -v b="$e" 'BEGIN { print (b < a ? b : a) }')
    m=$(( k > m ? k : m ))
  done
  echo "$t $m"
}

all=$(nproc)
counts=$(printf '%s\n' 1 2 4 "$all" | awk -v n="$all" '$1 <= n' | sort -n -u)
printf '%5s %9s %9s %9s %8s %9s %10s %9s %9s\n' cores nimb_s gzip_s pigz_s vs_gzip nimb/pigz nimb_MiB nimb_MB pigz_MB
for n in $counts; do
  cpus=0-$((n - 1))
  read -r nt nk < <(best "$cpus" env NIMB_BUNDLE_TREE="$tree" "$bench" --benchmark_filter=BM_BundleTree)
  read -r gt _ < <(best "$cpus" sh -c "cd '$tree' && tar -cf - . | gzip -6 > '$work/out.tar.gz'")
  read -r pt _ < <(best "$cpus" sh -c "cd '$tree' && tar -cf - . | pigz -6 -p $n > '$work/out.tar.gz'")
  pigz_mb=$(du -m "$work/out.tar.gz" | cut -f1)
  # One more nimb bundle to keep and weigh.
  NIMB_BUNDLE_TREE=$tree "$bench" --benchmark_filter=BM_BundleTree --benchmark_format=json 2>/dev/null |
    grep -o '"bundle_MiB": [0-9.]*' | awk '{ printf "%d", $2 }' >"$work/size"
  awk -v n="$n" -v nt="$nt" -v gt="$gt" -v pt="$pt" -v nk="$nk" -v nb="$(cat "$work/size")" -v pb="$pigz_mb" \
    'BEGIN { printf "%5d %9.2f %9.2f %9.2f %7.1fx %9.2f %10.1f %9d %9d\n", n, nt, gt, pt, gt / nt, nt / pt, nk / 1024, nb, pb }'
done
