#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (ASan + UBSan) and runs every test.
# Then builds the fuzz configuration and runs each fuzz target briefly. The exit code is the
# suite's, or the fuzz run's when only that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/setup.sh"

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSV_SANITIZE=ON \
      -DSV_BUILD_TESTS=ON >/dev/null
cmake --build "$build"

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
# Each CTest test is one suite of a test program (cmake/ListSuites.cmake).
ctest --output-on-failure -j "$(nproc)" --timeout 900 || status=$?

# The fuzz configuration (clang, libFuzzer, build/fuzz): every fuzz target over its seeds and a
# bounded number of new inputs.
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSV_FUZZ=ON >/dev/null
cmake --build "$fuzz"
(cd "$fuzz" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=$?

written=$(comm -13 <(echo "$before") <(outside_build))
if [ -n "$written" ]; then
  echo "test.sh: the run wrote into the checkout, outside build/:" >&2
  echo "$written" >&2
  status=1
fi
exit "$status"
