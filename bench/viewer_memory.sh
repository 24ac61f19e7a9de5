#!/usr/bin/env bash
# The viewer's peak memory while it steps through a folder of 24-megapixel JPEGs with its preload
# at work, against the same viewer built from an older commit (BASE, default d3695bc: the viewer
# before its preload decoded anything). Both are Release builds with fresh settings (strip off) on
# an Xvfb screen of 1920 x 1080; each launch steps STEPS times through 8 pictures of 6000 x 4000
# (markers alternating green and magenta, as bench/viewer_compare.py watches for), waiting for
# every picture to show and then SETTLE seconds, and reads the peak resident memory (VmHWM).
# The two viewers alternate, the order swapped every round. Prints every launch with its steps
# and the load, then the median of the rounds' differences against the allowance: the two held
# neighbours' raw bytes, 2 x 6000 x 4000 x 3.
#
# Usage: bash bench/viewer_memory.sh [ROUNDS [STEPS [SETTLE]]]
# SV_BENCH_BUILD names the Release build folder of the current tree (default build/bench); the
# older viewer is built in a worktree of BASE, build/viewer-memory-base, in its own build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
steps=${2:-7}
settle=${3:-2}
base=${BASE:-d3695bc}
build=${SV_BENCH_BUILD:-$root/build/bench}
basetree=$root/build/viewer-memory-base
work=$(mktemp -d)
source "$root/bench/viewer_setup.sh"

require_tools Xvfb xdotool convert
declare -A viewers
viewers[ours]=$(build_viewer "$root" "$build")
# The older tree lives inside the checkout and builds inside itself, so that the compiler cache
# finds the same relative paths as for any other tree.
if [ ! -d "$basetree" ]; then
  git -C "$root" worktree add --detach "$basetree" "$base" >/dev/null 2>&1
fi
git -C "$basetree" checkout --detach -q "$base"
viewers[base]=$(build_viewer "$basetree" "$basetree/build")

# Markers green on odd pictures and magenta on even ones, as viewer_memory.py steps through them.
mkdir -p "$work/pictures"
for i in 1 2 3 4 5 6 7 8; do
  colour="#00C800"; [ $((i % 2)) -eq 0 ] && colour="#C800C8"
  make_picture "$work/pictures/p0$i.jpg" "$colour" "$i"
done
start_screen

for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="base ours"; else order="ours base"; fi
  for who in $order; do
    # Fresh settings for every launch.
    home=$(mktemp -d -p "$work")
    fresh_settings "$home/config"
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
      /usr/bin/python3 "$root/bench/viewer_memory.py" "$steps" "$settle" \
      "$work/pictures/p01.jpg" -- "${viewers[$who]}" > "$work/run.txt"
    peak=$(awk '$1 == "VmHWM" { print $2 }' "$work/run.txt")
    echo "$round $who $peak" >> "$work/rounds.txt"
    echo "round $round $who: peak $peak kB; $(grep -v VmHWM "$work/run.txt" | tr '\n' ' ')ms; load $load"
  done
done

/usr/bin/python3 - "$work/rounds.txt" <<'PY'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    r, who, peak = line.split()
    rounds.setdefault(r, {})[who] = int(peak) / 1024
allowed = 2 * 6000 * 4000 * 3 / 2**20
differences = [v["ours"] - v["base"] for v in rounds.values()]
print(f"peak MiB: ours {statistics.median(v['ours'] for v in rounds.values()):.2f}, "
      f"base {statistics.median(v['base'] for v in rounds.values()):.2f}; ours - base "
      f"{statistics.median(differences):.2f} (rounds {', '.join(f'{d:.2f}' for d in differences)}); "
      f"allowed {allowed:.2f}")
PY
