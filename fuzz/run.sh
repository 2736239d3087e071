#!/usr/bin/env bash
# Builds the reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UBSan) into build-fuzz/ and runs it for a bounded time (default 120 s;
# FUZZ_SECONDS overrides). Exits non-zero when the fuzzer finds a fault; the
# input is then left in build-fuzz/ as crash-* / oom-* / timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
seconds=${FUZZ_SECONDS:-120}
mkdir -p "$out/obj" "$out/seeds" "$out/corpus"

cxx=${FUZZ_CXX:-clang++}
common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -Iimagelib)
sanitize=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

objects=()
for src in imagelib/*.cpp; do
  obj="$out/obj/$(basename "${src%.cpp}").o"
  "$cxx" "${common[@]}" -DIMAGELIB_FUZZ -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all \
    -c "$src" -o "$obj"
  objects+=("$obj")
done
"$cxx" "${common[@]}" -DIMAGELIB_FUZZ "${sanitize[@]}" fuzz/reader_fuzz.cpp "${objects[@]}" -o "$out/reader_fuzz"

# Seeds: small uncompressed images of every kind, and compressed variants.
"$cxx" "${common[@]}" -Itests/support fuzz/make_seeds.cpp tests/support/tiff_builder.cpp tests/support/files.cpp \
  -o "$out/make_seeds"
rm -f "$out/seeds"/*
"$out/make_seeds" "$out/seeds"
if command -v tiffcp >/dev/null; then
  for f in "$out/seeds"/*.tif; do
    base=${f%.tif}
    tiffcp -c lzw "$f" "$base.lzw.tif" 2>/dev/null || true
    tiffcp -c packbits -f lsb2msb "$f" "$base.mpb2.tif" 2>/dev/null || true
    case $base in
      *f32*|*f64*) tiffcp -c lzw -f lsb2msb -r 2 "$f" "$base.lzw2.tif" 2>/dev/null || true ;;
      *) tiffcp -c lzw:2 -r 2 "$f" "$base.pred.tif" 2>/dev/null || true ;;
    esac
  done
fi

# Allocations above 64 MiB fail (the reader then reports its allocation
# message): a huge count in a malformed header costs nothing to refuse, and
# the run stays fast.
# Leaks are expected: a fatal message abandons a read half done.
# The fuzzer's own output goes to a log; its tail is shown when it finds a fault.
status=0
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/reader_fuzz" "$out/corpus" "$out/seeds" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=256 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$out/" \
  >"$out/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -v 'failed to allocate' "$out/fuzz.log" | tail -n 60
  exit "$status"
fi
grep -E '^Done|^stat::(number_of_executed_units|new_units_added)' "$out/fuzz.log"
