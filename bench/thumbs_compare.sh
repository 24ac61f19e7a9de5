#!/usr/bin/env bash
# Fills the thumbnail strip for a folder of generated 12-megapixel JPEGs (sv_bench_thumbs: from
# the refill to the decoder's finish) and runs Pillow's thumbnail((85, 85)) over the same files
# in one loop (bench/pil_thumbs.py), both timed in-process. ROUNDS rounds run each side once,
# the order swapped every round, so that both meet the same load; every round is printed with
# the machine's load after it, then the medians of both times and the median of the rounds'
# ratios ours / Pillow. The pictures (4000 x 3000, quality 90, each one different) are made once
# into a temporary folder, removed at the end.
#
# Usage: bash bench/thumbs_compare.sh [COUNT] [ROUNDS]   (defaults 100 and 3)
# SV_BENCH_BUILD names the Release build folder to use (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100}
rounds=${2:-3}
build=${SV_BENCH_BUILD:-$root/build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  echo "thumbs_compare.sh: /usr/bin/python3 with Pillow is missing (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_BENCH=ON \
      -DSV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sv_bench_thumbs -j 3 >/dev/null

/usr/bin/python3 - "$work" "$count" <<'PY'
import sys
from PIL import Image, ImageChops

folder, count = sys.argv[1], int(sys.argv[2])
width, height = 4000, 3000
noise = Image.effect_noise((width, height), 40)
base = Image.merge("RGB", (
    Image.linear_gradient("L").resize((width, height)),
    ImageChops.add(noise, Image.radial_gradient("L").resize((width, height)), scale=2),
    noise.transpose(Image.Transpose.FLIP_LEFT_RIGHT),
))
for i in range(count):
    ImageChops.offset(base, i * 37, i * 23).save(f"{folder}/pic{i:03d}.jpg", quality=90)
PY

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "round who    files  made        ms load"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="ours pillow"; else order="pillow ours"; fi
  for who in $order; do
    if [ "$who" = ours ]; then
      QT_QPA_PLATFORM=offscreen "$build/bench/sv_bench_thumbs" "$work" > "$work/run.txt"
    else
      /usr/bin/python3 "$root/bench/pil_thumbs.py" "$work" > "$work/run.txt"
    fi
    read -r _ n made ms < "$work/run.txt"
    echo "$round $who $ms" >> "$work/rounds.txt"
    printf "%5s %-6s %5s %5s %9s %s\n" "$round" "$who" "$n" "$made" "$ms" \
      "$(cut -d' ' -f1-3 /proc/loadavg)"
  done
done

echo "load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds rounds"
/usr/bin/python3 - "$work/rounds.txt" <<'PY'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    r, who, ms = line.split()
    rounds.setdefault(r, {})[who] = float(ms)
ours = statistics.median(v["ours"] for v in rounds.values())
pillow = statistics.median(v["pillow"] for v in rounds.values())
ratio = statistics.median(v["ours"] / v["pillow"] for v in rounds.values())
print(f"ours {ours:.1f} ms, pillow {pillow:.1f} ms, ratio ours / pillow {ratio:.2f}")
PY
