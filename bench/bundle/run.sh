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
NIMB_BUNDLE_TREE=$tree NIMB_BUNDLE_TREE_MB=$mb "$bench" --benchmark_filter=BM_BundleTree >/dev/null 2>&1
echo "tree: $(du -sm "$tree" | cut -f1) MB on disk, $(find "$tree" -type f | wc -l) files"

# best CPUS CMD...: the best wall time of $runs runs, the processor time
# (user + system) of that run and the largest peak resident set, as
# "seconds seconds kilobytes".
best() {
  local cpus=$1; shift
  local t=999999 c=0 m=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" taskset -c "$cpus" "$@" >/dev/null 2>&1
    read -r e u s k <"$work/time"
    if awk -v a="$t" -v b="$e" 'BEGIN { exit !(b < a) }'; then
      t=$e
      c=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
    fi
    m=$(( k > m ? k : m ))
  done
  echo "$t $c $m"
}

# The bundle's size, the same at any number of threads.
nimb_mb=$(NIMB_BUNDLE_TREE=$tree "$bench" --benchmark_filter=BM_BundleTree --benchmark_format=json 2>/dev/null |
  grep -o '"bundle_MiB": [^,}]*' | awk '{ printf "%d", $2 * 1.048576 }')

all=$(nproc)
counts=$(printf '%s\n' 1 2 4 "$all" | awk -v n="$all" '$1 <= n' | sort -n -u)
printf '%5s %7s %7s %7s %8s %9s %9s %9s %9s %8s %7s %7s\n' cores nimb_s gzip_s pigz_s vs_gzip nimb/pigz nimb_cpu gzip_cpu pigz_cpu peak_MiB nimb_MB pigz_MB
for n in $counts; do
  cpus=0-$((n - 1))
  read -r nt nc nk < <(best "$cpus" env NIMB_BUNDLE_TREE="$tree" "$bench" --benchmark_filter=BM_BundleTree)
  read -r gt gc _ < <(best "$cpus" sh -c "cd '$tree' && tar -cf - . | gzip -6 > '$work/out.tar.gz'")
  read -r pt pc _ < <(best "$cpus" sh -c "cd '$tree' && tar -cf - . | pigz -6 -p $n > '$work/out.tar.gz'")
  pigz_mb=$(( $(stat -c %s "$work/out.tar.gz") / 1000000 ))
  awk -v n="$n" -v nt="$nt" -v gt="$gt" -v pt="$pt" -v nc="$nc" -v gc="$gc" -v pc="$pc" -v nk="$nk" \
    -v nb="$nimb_mb" -v pb="$pigz_mb" \
    'BEGIN { printf "%5d %7.2f %7.2f %7.2f %7.1fx %9.2f %9.2f %9.2f %9.2f %8.1f %7d %7d\n",
             n, nt, gt, pt, gt / nt, nt / pt, nc, gc, pc, nk / 1024, nb, pb }'
done
