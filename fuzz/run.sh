#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (CMake option FUZZ, into
# build-fuzz/) and runs them all at once, each for FUZZ_SECONDS seconds
# (default 60; 0 skips the stage) or its part of them, over the seeds, the
# kept crashers and the corpus that earlier runs grew in build-fuzz/corpus/.
# Ends with the figures of each target; exits non-zero when a target fails,
# leaving the input that failed in build-fuzz/artifacts/ (keep it under
# fuzz/crashers/, where it becomes a test).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi
out=build-fuzz
summary=$out/summary
if [ "$seconds" -eq 0 ]; then
  echo "fuzzing skipped (FUZZ_SECONDS=0)"
  mkdir -p "$out"
  echo "fuzzing skipped (FUZZ_SECONDS=0)" >"$summary"
  exit 0
fi

# target:inputs:part[:length]. inputs names the seeds' and the crashers'
# subdirectory. The target runs for FUZZ_SECONDS / part: the tools' small
# text and IMG parsers reach all their code within seconds, so they run for a
# quarter of the time and leave the cores to the library's deeper parsers.
# length bounds the inputs (default 64 KiB); IMG files may be longer, so that
# their pixels run past the end of the reader's 64 KiB buffer.
targets=(reader_fuzz:reader:1 reader_float_fuzz:reader:1 pv_fuzz:pv:1 lister_fuzz:lister:1
         placement_fuzz:placement:4 patchlist_fuzz:patchlist:4 words_fuzz:words:4 yoltam_fuzz:yoltam:4
         img_fuzz:img:4:150000)

cxx=${FUZZ_CXX:-clang++}
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON >/dev/null
cmake --build "$out" >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; exit 1; }

echo "fuzzing ${#targets[@]} targets at once, for up to $seconds s: ${targets[*]%%:*}"
mkdir -p "$out/artifacts" "$out/logs"
pids=() times=()
for t in "${targets[@]}"; do
  IFS=: read -r name inputs part length <<<"$t"
  secs=$(((seconds + part - 1) / part))
  times+=("$secs")
  dirs=("$out/corpus/$name" "$out/fuzz/seeds/$inputs")
  mkdir -p "${dirs[0]}"
  [ -d "fuzz/crashers/$inputs" ] && dirs+=("fuzz/crashers/$inputs")
  # The input lengths, the time per input and the memory are bounded; so is
  # the whole run, should libFuzzer itself not stop. A smaller quarantine than
  # ASan's 256 MB still outlasts every input's allocations, and keeps the
  # stage's memory low with all targets at once.
  ASAN_OPTIONS=quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS} UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout --kill-after=30 $((secs + 300)) \
    "$out/fuzz/$name" "${dirs[@]}" -max_total_time="$secs" -max_len="${length:-65536}" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=64 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" >"$out/logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0 total=0
printf '%-18s %6s %12s %10s %10s %8s\n' target time inputs coverage features corpus
for i in "${!targets[@]}"; do
  name=${targets[$i]%%:*}
  log=$out/logs/$name.log
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  # The last status line: "#N ... cov: E ft: F corp: C/..."
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-18s %5ss %12s %10s %10s %8s\n' "$name" "${times[$i]}" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  total=$((total + ${runs:-0}))
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "== $name failed (status $status); the end of its log:"
    grep -v '^#[0-9]' "$log" | tail -n 60
    ls "$out/artifacts/$name-"* 2>/dev/null | sed 's/^/input kept: /' || true
  fi
done
echo "$total fuzz inputs in ${#targets[@]} targets, up to $seconds s each" | tee "$summary"
exit "$failed"
