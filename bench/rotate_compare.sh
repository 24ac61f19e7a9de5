#!/usr/bin/env bash
# Times TVistrelProc::Rotate of a 24-megapixel picture (sv_bench_rotate) and Pillow's transpose
# and rotate of the same pixels, both timed inside their programs around the call only. ROUNDS
# rounds alternate ours and Pillow's, each figure the median of RUNS runs; the table gives the
# median over the rounds, the ratio ours / Pillow and the range of the 1-minute load before the
# case over the rounds. The quarter turn, nearest and shears run on one thread; bilinear and
# bicubic on one thread and on all of the library's threads (the threads column). Pillow turns
# on one thread only, so its figure stands beside both. Ours without a peer (the undo entry, the
# shears) show no ratio; the shears compare best with Pillow's bilinear.
#
# Usage: bash bench/rotate_compare.sh [RUNS] [ROUNDS] [FILTER]   (defaults 3, 3 and all cases)
# SV_BENCH_BUILD names the Release build folder to use (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
rounds=${2:-3}
filter=${3:-}
build=${SV_BENCH_BUILD:-$root/build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  echo "rotate_compare.sh: /usr/bin/python3 with Pillow is missing (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_BENCH=ON \
      -DSV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sv_bench_rotate -j 3 >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  "$build/bench/sv_bench_rotate" "$work" "$runs" "$filter" >> "$work/ours.txt"
  /usr/bin/python3 "$root/bench/pil_rotate.py" "$work/source.ppm" "$runs" >> "$work/pil.txt"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Median over the rounds of field $4 of the lines of case $1 with $2 threads in file $3.
median() {
  awk -v n="$1" -v t="$2" -v f="$4" '$1 == n && $2 == t { print $f }' "$3" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) print v[int(NR / 2) + 1] }'
}
# Lowest and highest 1-minute load before case $1 with $2 threads over the rounds of file $3.
load_range() {
  awk -v n="$1" -v t="$2" '$1 == n && $2 == t { print $5 }' "$3" | sort -g |
    awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) print lo "-" hi }'
}

echo "load before $load_before, after $load_after; $rounds rounds of $runs runs"
printf "%-18s %7s %12s %9s %9s %7s %12s %12s\n" case threads size ours-ms pil-ms ratio \
  ours-load pil-load
awk '{ print $1, $2, $3 }' "$work/ours.txt" | awk '!seen[$0]++' |
while read -r name threads size; do
  ours=$(median "$name" "$threads" "$work/ours.txt" 4)
  peer_name=$name
  [ "$name" = rotate90-undo ] && peer_name=rotate90
  pil=$(median "$peer_name" 1 "$work/pil.txt" 4)
  if [ -z "$pil" ] || [ "$name" = rotate17-shears ]; then
    printf "%-18s %7s %12s %9.1f %9s %7s %12s %12s\n" "$name" "$threads" "$size" "$ours" - - \
      "$(load_range "$name" "$threads" "$work/ours.txt")" -
  else
    printf "%-18s %7s %12s %9.1f %9.1f %7.2f %12s %12s\n" "$name" "$threads" "$size" "$ours" \
      "$pil" "$(awk -v a="$ours" -v b="$pil" 'BEGIN { print a / b }')" \
      "$(load_range "$name" "$threads" "$work/ours.txt")" \
      "$(load_range "$peer_name" 1 "$work/pil.txt")"
  fi
done
