#!/usr/bin/env bash
# Times the viewer (Release build, fresh settings, strip off) against qimgv on an Xvfb screen of
# 1920 x 1080 without a window manager, in the same run: the median of RUNS launches from start
# to the first frame showing the picture, and of RUNS next-picture steps (each viewer's own key,
# sent through the X test extension by the timing process, already running) to the frame showing
# the other picture. The two pictures are 24-megapixel JPEGs (quality 92) with large solid marker
# areas of different colours, watched on the screen by bench/viewer_compare.py. The launches
# alternate between the two viewers, one of each a round.
# Prints every round with the machine's load, then the load before and after, the medians of both
# times and the median of the rounds' ratios ours / qimgv (the aim is at most 1).
#
# Usage: bash bench/viewer_compare.sh [RUNS]
# SV_BENCH_BUILD names the Release build folder to use (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${SV_BENCH_BUILD:-$root/build/bench}
work=$(mktemp -d)
source "$root/bench/viewer_setup.sh"

require_tools Xvfb xdotool qimgv convert
viewer=$(build_viewer "$root" "$build")
make_picture "$work/1.jpg" "#00C800" 1
make_picture "$work/2.jpg" "#C800C8" 1
fresh_settings "$work/config"
start_screen

# One launch of each viewer per round, the order swapped every round, so that both meet the
# same load; every round's figures are printed with the load after it.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "round viewer launch-ms next-ms load"
for round in $(seq "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then order="ours qimgv"; else order="qimgv ours"; fi
  for who in $order; do
    if [ "$who" = ours ]; then
      /usr/bin/python3 "$root/bench/viewer_compare.py" solvaneview Next Prior 1 \
        "$work/1.jpg" "$work/2.jpg" --config "$work/config" -- "$viewer" > "$work/run.txt"
    else
      /usr/bin/python3 "$root/bench/viewer_compare.py" qimgv Right Left 1 \
        "$work/1.jpg" "$work/2.jpg" -- qimgv > "$work/run.txt"
    fi
    launch=$(awk '$2 == "launch" { print $3 }' "$work/run.txt")
    next=$(awk '$2 == "next" { print $3 }' "$work/run.txt")
    echo "$round $who $launch $next" >> "$work/rounds.txt"
    printf "%5s %-6s %9s %7s %s\n" "$round" "$who" "$launch" "$next" \
      "$(cut -d' ' -f1-3 /proc/loadavg)"
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load before $load_before, after $load_after; medians of $runs rounds"
/usr/bin/python3 - "$work/rounds.txt" <<'PY'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    r, who, launch, step = line.split()
    rounds.setdefault(r, {})[who] = (float(launch), float(step))
print(f"{'case':8} {'ours-ms':>12} {'qimgv-ms':>12} {'ratio':>7}")
for i, case in enumerate(("launch", "next")):
    ours = [v["ours"][i] for v in rounds.values()]
    peer = [v["qimgv"][i] for v in rounds.values()]
    ratios = [v["ours"][i] / v["qimgv"][i] for v in rounds.values()]
    print(f"{case:8} {statistics.median(ours):12.0f} {statistics.median(peer):12.0f} "
          f"{statistics.median(ratios):7.2f}")
PY
