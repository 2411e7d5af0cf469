#!/usr/bin/env bash
# libFuzzer: builds every target of tests/fuzz with clang (build-fuzz/, instrumented with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded time,
# starting from the seeds in tests/fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/<target>/ (the checked-in seeds are never changed); a crash, a hang
# (over 10 s for one input), a leak or a failed check stops the target, saves the input
# in build-fuzz/artifacts/ and fails the stage.
#
# MOSSLET_FUZZ_SECONDS (default 20) is the time per target. Longer runs: see README.
set -euo pipefail
cd "$(dirname "$0")/../../.."

seconds="${MOSSLET_FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSLET_FUZZ=ON \
    -DMOSSLET_BUILD_TESTS=OFF -DMOSSLET_BUILD_SHELL=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -- --quiet

# Per-target flags. The handler target keeps a service (its index, its queues) alive
# across inputs, so libFuzzer's leak check after each input would mostly scan that state
# and cut the speed to a third; its leaks are checked once, when the process ends.
flags_for() {
  case "$1" in
    fuzz_log_line | fuzz_replay) echo "-dict=tests/fuzz/log_line.dict" ;;
    fuzz_write_handlers) echo "-dict=tests/fuzz/write_handlers.dict -detect_leaks=0" ;;
  esac
}

status=0
mkdir -p build-fuzz/artifacts
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  mkdir -p "build-fuzz/corpus/$name"
  log="build-fuzz/artifacts/$name.log"
  # shellcheck disable=SC2046
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/artifacts/$name-" $(flags_for "$name") \
       "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${runs:-?} runs in ${seconds}s, no failure"
  else
    echo "$name: FAILED (output: $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit "$status"
