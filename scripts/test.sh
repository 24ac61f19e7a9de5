#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test and every fuzz
# target in one CTest run. The configuration is one build of clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test): the libraries are compiled once, with libFuzzer's
# coverage instrumentation, and serve both the test programs and the fuzz targets, each of which
# runs over its seeds and a bounded number of new inputs. At its end the run prints the time each
# phase took. The exit code is CTest's, or 1 when the run wrote into the checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

phases=()
phase_start=$SECONDS
# Notes the time since the last phase ended under Name.
phase_done() {
  local took=$((SECONDS - phase_start))
  phases+=("$(printf '%-22s %4d:%02d' "$1" $((took / 60)) $((took % 60)))")
  phase_start=$SECONDS
}
print_phases() {
  echo "test.sh: the time of each phase (minutes:seconds, $(nproc) processors, CTest at -j $jobs):"
  printf '  %s\n' "${phases[@]}"
  printf '  %-22s %4d:%02d\n' total $((SECONDS / 60)) $((SECONDS % 60))
  echo "test.sh: the build: $build_wall s of wall time, $step_times"
}

bash "$root/scripts/setup.sh"
phase_done packages

build="$root/build/test"
# Unity batches (cmake/Project.cmake) halve the build: its time is mostly headers and inline
# code compiled again in every source.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSV_SANITIZE=ON -DSV_BUILD_TESTS=ON -DSV_FUZZ=ON -DSV_UNITY=ON >/dev/null
build_start_ns=$(date +%s%N)
build_start=$SECONDS
cmake --build "$build"
# The build's steps as Ninja logged them (start and end in ms, the output's time in ns), those
# of this build alone: the sum of their times beside the build's wall time tells how busy the
# processors were and where a slower build spent its time.
step_times=$(awk -v since="$build_start_ns" -F'\t' '
  NR > 1 && $3 >= since && !seen[$1 " " $2 " " $5]++ {
    t = ($2 - $1) / 1000; all += t; if ($4 ~ /\.o$/) compile += t; n++ }
  END { printf "%d steps, %d s of step time, %d s of it compiling", n, all, compile }' \
  "$build/.ninja_log" 2>/dev/null || echo "no log of the build's steps")
build_wall=$((SECONDS - build_start))
phase_done build

export QT_QPA_PLATFORM=offscreen
# A missing reference tool fails its tests here instead of skipping them.
export SV_REQUIRE_REFERENCE_TOOLS=1
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# What a run writes belongs in the build tree or a temporary folder, never in the checkout, where
# it would be committed with the next change: a file outside build/ that the run creates or
# changes (tracked, untracked or ignored; seen by its size and time) fails it, by name. (Python's
# byte-code caches are left out of the count.)
export PYTHONDONTWRITEBYTECODE=1
outside_build() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    { git -C "$root" status --porcelain -z --untracked-files=all --ignored=matching |
        tr '\0' '\n' | grep -v -E '^!! (build|\.cache)/|__pycache__/' || true; } | sort |
      while IFS= read -r entry; do
        [ -n "$entry" ] || continue
        echo "$entry $(stat -c '%s %Y' "$root/${entry:3}" 2>/dev/null || echo gone)"
      done
  fi
}
before=$(outside_build)
cd "$build"
status=0
# Each CTest test of the suite is one suite of a test program (cmake/ListSuites.cmake); each fuzz
# target is one test, fuzz_TARGET (fuzz/CMakeLists.txt). Many suites wait for a while (a server,
# a display, a worker's stall limit, a fuzz target's time), so twice as many run as there are
# processors, which their verdicts allow: they count work, not time. Each may hold a gigabyte or
# two of memory under the sanitizers, so no more run than there are 2 GiB of available memory.
processors=$(nproc)
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / 2097152) }' /proc/meminfo)
jobs=$((2 * processors))
if [ "${memory_jobs:-0}" -ge 1 ] && [ "$memory_jobs" -lt "$jobs" ]; then jobs=$memory_jobs; fi
# A suite's time limit is a give-up limit: the heaviest (legit 100-megapixel loads, the tables of
# hostile shapes) run for several minutes under the sanitizers alone, and twice that or more
# beside other suites on two busy processors.
ctest --output-on-failure -j "$jobs" --timeout 1800 || status=$?
phase_done "suite and fuzz targets"

written=$(comm -13 <(echo "$before") <(outside_build))
if [ -n "$written" ]; then
  echo "test.sh: the run wrote into the checkout, outside build/:" >&2
  echo "$written" >&2
  status=1
fi
print_phases
# The slowest tests of this run, from CTest's record of their times (name, runs, seconds).
if [ -f Testing/Temporary/CTestCostData.txt ]; then
  echo "test.sh: the 20 slowest tests (seconds):"
  # awk reads the whole list and prints the first 20: a reader that ended early (head) would
  # end sort by SIGPIPE, which pipefail makes the run's exit code.
  sed '/^---/,$d' Testing/Temporary/CTestCostData.txt | sort -k3 -g -r |
    awk 'NR <= 20 { printf "  %-60s %7.1f\n", $1, $3 }'
fi
exit "$status"
