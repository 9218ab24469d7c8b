#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each one on its corpus, then prints how many inputs each ran
# and what it found.
#
#   scripts/fuzz.sh [seconds] [target...]   fuzz each target for the given time (default 180 s)
#   scripts/fuzz.sh --ci                    replay every corpus and fuzz each target briefly
#
# Targets are the names of fuzz/*.cpp with a corpus folder (for example corvex_stratum);
# all of them when none is named. At most FUZZ_JOBS targets (default 3) run at once;
# FUZZ_RUNS=N stops a target after N inputs if that comes before the time.
# New inputs that add coverage collect in build-fuzz/fuzz-corpus/<target>/; crashes, leaks,
# time-outs and sanitizer reports in build-fuzz/fuzz-findings/<target>/, each with the log
# of its run. Reproduce one with: build-fuzz/fuzz/fuzz_<target> <file>. The exit status is
# 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=180
ci=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --ci) ci=1; seconds=3 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    [0-9]*) seconds=$arg ;;
    *) targets+=("$arg") ;;
  esac
done
jobs=${FUZZ_JOBS:-3}
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
if [ "$ci" = 1 ]; then
  jobs=${FUZZ_JOBS:-$(nproc)}
fi

for tool in clang-14 clang++-14 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh needs $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DQS_FUZZ=ON -DQS_BUILD_TESTS=OFF -DQS_BUILD_BENCH=OFF >/dev/null
fi
# Named targets are built alone; the whole set when none is named.
build_targets=(fuzz_targets)
if [ ${#targets[@]} -gt 0 ]; then
  build_targets=("${targets[@]/#/fuzz_}")
fi
if ! cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}" >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  echo "fuzz.sh: the fuzz build failed; its whole log is $build/build.log" >&2
  exit 1
fi

if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

# run TARGET: one libFuzzer run; its log is kept beside the findings.
run() {
  local t=$1
  # Absolute paths: a target may change the working folder.
  local corpus="$build/fuzz-corpus/$t" findings="$build/fuzz-findings/$t"
  mkdir -p "$corpus" "$findings"
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  local before started=$SECONDS
  before=$(artifacts "$findings")
  local runs=()
  [ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
  # The allocator's periodic return of memory to the system (madvise) can
  # stall for longer than the time-out on a busy machine: a false time-out.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1" \
  "$build/fuzz/fuzz_$t" "${dict[@]}" "${runs[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$t" \
    >"$findings/last-run.log" 2>&1 || true
  echo $((SECONDS - started)) >"$findings/last-run.seconds"
  local new=$(( $(artifacts "$findings") - before ))
  # A run that stopped on a report always leaves an input; count the report if not.
  if [ "$new" -eq 0 ] && grep -qE '^==[0-9]+==ERROR|^SUMMARY: |deadly signal|check failed' "$findings/last-run.log"; then
    new=1
  fi
  echo "$new" >"$findings/last-run.found"
}

# artifacts DIR: how many inputs libFuzzer has kept there for a report.
artifacts() {
  find "$1" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l
}

for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run "$t" &
done
wait

found=0
printf '%-22s %14s %8s %10s  %s\n' target executions seconds 'exec/s' findings
for t in "${targets[@]}"; do
  findings="$build/fuzz-findings/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$findings/last-run.log" | tail -1)
  count=$(cat "$findings/last-run.found")
  secs=$(cat "$findings/last-run.seconds")
  rate=$(( ${execs:-0} / (secs > 0 ? secs : 1) ))
  printf '%-22s %14s %8s %10s  %s\n' "$t" "${execs:-?}" "$secs" "$rate" \
    "$([ "$count" -gt 0 ] && echo "$count: see $findings/last-run.log" || echo none)"
  [ "$count" -gt 0 ] && found=1
  [ -n "$execs" ] || found=1
done
exit $found
