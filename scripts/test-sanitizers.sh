#!/usr/bin/env bash
# Builds the suite with a sanitizer and runs every registered test under it:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (+ LeakSanitizer), in build-asan/
#   tsan  ThreadSanitizer, in build-tsan/
#   both  (the default) one after the other.
# Reports in third-party code (the OpenCL runtime's compiler, the web engine,
# the GUI toolkit) are silenced through tests/sanitizers/*.supp, one reason per
# entry; anything else fails its test. Not part of .ci/run: each build is a full
# build of its own and each run is several times slower than the plain suite.
# QS_JOBS sets the build and test parallelism (default: nproc); extra
# arguments go to ctest (e.g. -L corvex_backend, -R Workers).
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-both}
[[ $# -gt 0 ]] && shift
case "$which" in
  asan | tsan | both) ;;
  *) echo "usage: $0 [asan|tsan|both] [ctest arguments...]" >&2; exit 2 ;;
esac

jobs=${QS_JOBS:-$(nproc)}
supp=$PWD/tests/sanitizers
status=0

run() {
  local kind=$1; shift
  local dir=build-$kind option
  case "$kind" in
    asan) option=-DQS_SANITIZE=ON ;;
    tsan) option=-DQS_TSAN=ON ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARROW_RX_POOL_HOST=127.0.0.1 \
    -DQUARROW_ETH_POOL_HOST=127.0.0.1 -DQS_SLOW_TESTS=OFF "$option"
  cmake --build "$dir" -j "$jobs"

  export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$PWD/$dir/pocl-cache}"
  mkdir -p "$POCL_CACHE_DIR"
  local common=print_suppressions=0:halt_on_error=1
  (
    # Tests that wait on other processes stretch their waits by this factor
    # (tests/test_time_scale.h); ctest's limits are three times the plain ones.
    export QS_TEST_TIME_SCALE=${QS_TEST_TIME_SCALE:-3}
    if [[ $kind == asan ]]; then
      export ASAN_OPTIONS="$common:suppressions=$supp/asan.supp:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
      export LSAN_OPTIONS="$common:suppressions=$supp/lsan.supp"
      export UBSAN_OPTIONS="$common:suppressions=$supp/ubsan.supp:print_stacktrace=1"
    else
      export TSAN_OPTIONS="$common:suppressions=$supp/tsan.supp:second_deadlock_stack=1"
    fi
    # The sanitizer builds register every test with three times its own limit.
    local result=0
    if [[ $kind == asan ]]; then
      # Two sanitizer-runtime failures in vashmore's POCL tests, after the tests passed:
      # LeakSanitizer's tracer faults (signal 11 at address 0x7c8) while it stops the
      # threads, and POCL's LLVM puts its own alternate signal stack in place of the
      # sanitizer's, which then fails to unmap its own at thread exit ("AddressSanitizer
      # failed to deallocate"). Those tests run on their own without the leak check and
      # without the sanitizer's alternate stack.
      # corvex's OpenCL kernel tests on POCL meet the same tracer fault ("Tracer caught
      # signal 11", "LeakSanitizer has encountered a fatal error" after "[  PASSED  ]").
      # corvex_churn_opencl is left out here: its timeline on POCL takes over 30 minutes
      # under this sanitizer (steps of 57 and 98 s against 45 s bounds, then the 1800 s
      # limit), against 110 s plain and 145 s under ThreadSanitizer, which runs it.
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 -E '^CLMinerPocl\.|^corvex_churn_opencl$' \
        -LE corvex_gpu_opencl "$@" 2>&1 | tee "$dir/sanitizer-ctest.log" || result=1
      export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0:use_sigaltstack=0"
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 -R '^CLMinerPocl\.' "$@" 2>&1 |
        tee -a "$dir/sanitizer-ctest.log" || result=1
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 -L corvex_gpu_opencl "$@" 2>&1 |
        tee -a "$dir/sanitizer-ctest.log" || result=1
    else
      # ThreadSanitizer's runtime defers a signal that arrives outside a call it
      # treats as blocking and now and then never delivers it: the process has
      # taken the signal (nothing pending or blocked in /proc/PID/status) but the
      # handler never ran. tests/sanitizers/tsan_signal_loss.c shows it without
      # any code of ours. The tests that signal a process built with the
      # sanitizer (the leash tests; the self-test window closed by SIGUSR1) run
      # on their own and a test that fails is run again (at most three runs).
      local signalled='^LeashTest\.|^quarrow_selftest_e2e$'
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 -E "$signalled" "$@" 2>&1 |
        tee "$dir/sanitizer-ctest.log" || result=1
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 -R "$signalled" \
        --repeat until-pass:3 "$@" 2>&1 | tee -a "$dir/sanitizer-ctest.log" || result=1
    fi
    exit "$result"
  ) || status=1
}

if [[ $which == asan || $which == both ]]; then
  run asan "$@"
fi
if [[ $which == tsan || $which == both ]]; then
  run tsan "$@"
fi
exit "$status"
