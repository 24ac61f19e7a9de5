#!/usr/bin/env bash
# Times the raster library's MergeLine (each of its forms; the library binds AVX2 where the
# processor has it, else SSE2) and BlendLineEx against Pillow's Image.alpha_composite on the same
# 1920 x 1080 pixels of mixed alpha, both timed in process around the work only. Both sides run
# on one thread: neither has a threaded form of these routines. ROUNDS rounds alternate ours and
# Pillow's, each figure the median of RUNS runs; the table gives the median over the rounds and
# the ratio ours / Pillow, with the machine's load (1, 5 and 15 minutes) before and after.
#
# Usage: bash bench/compare-blend.sh [RUNS] [ROUNDS]   (defaults 5 and 3)
# SV_BENCH_BUILD names the Release build folder to use (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
rounds=${2:-3}
build=${SV_BENCH_BUILD:-$root/build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  echo "compare-blend.sh: python3 with Pillow is missing (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_BENCH=ON \
      -DSV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sv_bench_blend >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  "$build/bench/sv_bench_blend" "$work" "$runs" >> "$work/ours.txt"
  /usr/bin/python3 "$root/bench/blend_peer.py" "$work" "$runs" >> "$work/pillow.txt"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The median over the rounds of the figures of case $1 in file $2 (empty when there are none).
median() {
  awk -v n="$1" '$1 == n { print $3 }' "$2" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) print v[int(NR / 2) + 1] }'
}

peer=$(median alpha-composite "$work/pillow.txt")
echo "load before $load_before, after $load_after; $rounds rounds of $runs runs, one thread"
printf "%-20s %10s %12s %10s\n" "1920x1080 mixed alpha" ours_ms pillow_ms ours/pil
for name in merge-line-plain merge-line-sse2 merge-line-avx2 blend-line-ex blend-line-ex-c0; do
  ours=$(median "$name" "$work/ours.txt")
  [ -n "$ours" ] || continue
  printf "%-20s %10.2f %12.2f %10s\n" "$name" "$ours" "$peer" \
    "$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
done
