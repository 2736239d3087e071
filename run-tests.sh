#!/usr/bin/env bash
# The whole check, as CI runs it. Installs what is missing (./setup.sh) and
# builds with warnings as errors, the benchmarks included (built, not run);
# runs every test in that build; fuzzes the library's targets for FUZZ_SECONDS
# seconds and the tools' targets for a quarter of that (default 60, all
# targets at once; 0 skips fuzzing); then runs every
# test again in a build with AddressSanitizer and UBSan, leak detection on.
# Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")"
start=$SECONDS
./setup.sh --bench -DWERROR=ON

jobs=$(nproc)
# Runs ctest in a build directory; prints the count of tests that passed.
tests() {
  local log=$1/ctest.log
  if ! ctest --test-dir "$1" --output-on-failure -j "$jobs" >"$log" 2>&1; then
    grep -v -E '^ *Start +[0-9]+: |   Passed ' "$log" | tail -n 300 >&2
    return 1
  fi
  grep -E 'tests passed|tests failed' "$log" >&2
  sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log"
}

echo "== tests, normal build"
normal=$(tests build)

echo "== fuzzing"
./fuzz/run.sh
fuzzed=$(cat build-fuzz/summary)

echo "== tests, sanitizer build"
# Built with clang, so that the tree stays warning-free with both compilers.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DWERROR=ON >/dev/null
cmake --build build-sanitize
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitized=$(tests build-sanitize)

echo "summary: $normal tests passed in build/, $sanitized in build-sanitize/ (ASan, UBSan, leaks);" \
  "$fuzzed; benchmarks built; $((SECONDS - start)) s"
