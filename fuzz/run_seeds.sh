#!/usr/bin/env bash
# The CTest run of one fuzz target: its seeds, then RUNS new inputs or 30 seconds of them,
# whichever ends first, under the limits a user's machine would set. New inputs go to a scratch corpus of their own, so the seeds stay as made.
# Usage: run_seeds.sh PROGRAM SEEDS RUNS [-dict=FILE]
set -euo pipefail
program=$1 seeds=$2 runs=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The time limit of one input is a minute: under the fuzzing instrumentation a file within the
# load budget may hold some 270 M pixels, and writing them back takes ten seconds or more on a
# busy machine. A hang still shows.
# An input that crashed, ran out of time or of memory is kept beside the program, to be run again
# with "PROGRAM FILE".
artifacts="$(dirname "$program")/artifacts/$(basename "$program")"
mkdir -p "$artifacts"
"$program" -runs="$runs" -seed=1 -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=60 \
    -max_total_time=30 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$scratch" "$seeds"
