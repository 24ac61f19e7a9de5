#!/usr/bin/env bash
# Builds the viewer (Release, under build/release) and starts it with the given arguments. The
# build puts the program's data beside it: lang/, skin/ (drawn by scripts/make_skin.py) and
# default/. Only the first start installs and configures; later starts let ninja bring the build
# up to date (it re-runs CMake itself when a CMakeLists.txt changed), which takes a moment, shows
# a progress line per step and prints nothing when nothing changed. CMAKE_BUILD_PARALLEL_LEVEL
# sets the number of compile jobs, as for cmake --build (ninja's default: the cores plus two).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

if [ ! -f "$build/build.ninja" ]; then
  if ! bash "$root/scripts/setup.sh" --run; then
    echo "run.sh: packages are missing; run: sudo bash scripts/setup.sh --run" >&2
    exit 1
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_TESTS=OFF >/dev/null
  echo "run.sh: building the viewer; the first build compiles the whole tree (see README.md)" >&2
fi
jobs=()
if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then jobs=(-j "$CMAKE_BUILD_PARALLEL_LEVEL"); fi
# A build shows its progress, a line per step with the steps done, their total and the share;
# a start that builds nothing stays silent (ninja names its folder and says "no work to do").
NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p] }" ninja -C "$build" "${jobs[@]}" solvaneview |
  { grep --line-buffered -v -e '^ninja: no work to do\.$' -e '^ninja: Entering directory' || true; }
exec "$build/app/solvaneview" "$@"
