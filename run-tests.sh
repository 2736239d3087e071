#!/usr/bin/env bash
# Runs every test twice, in the normal build and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and fuzzes the TIFF reader
# for a bounded time (FUZZ_SECONDS, default 120).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

jobs=$(nproc)
echo "== tests, normal build"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== bounded fuzz run of the TIFF reader"
./fuzz/run.sh

echo "== tests, sanitizer build"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON >/dev/null
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
