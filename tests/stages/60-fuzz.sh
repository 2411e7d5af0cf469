#!/usr/bin/env bash
# libFuzzer: runs every target of tests/fuzz (built in build-asan/ with AddressSanitizer
# and UndefinedBehaviorSanitizer, see configs.bash) for a bounded time, starting from the
# seeds in tests/fuzz/corpus/<target>/. New inputs go to build-asan/corpus/<target>/ (the
# checked-in seeds are never changed); a crash, a hang (over 10 s for one input), a leak
# or a failed check stops the target, saves the input in build-asan/artifacts/ and fails
# the stage.
#
# MOSSLET_FUZZ_SECONDS (default 20) is the time per target. Longer runs: see README.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stages/configs.bash

seconds="${MOSSLET_FUZZ_SECONDS:-20}"
configure_asan
cmake --build build-asan --target fuzzers -- -j"$jobs" --quiet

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
mkdir -p build-asan/artifacts
for fuzzer in build-asan/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  mkdir -p "build-asan/corpus/$name"
  log="build-asan/artifacts/$name.log"
  # shellcheck disable=SC2046
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-asan/artifacts/$name-" $(flags_for "$name") \
       "build-asan/corpus/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${runs:-?} runs in ${seconds}s, no failure"
  else
    echo "$name: FAILED (output: $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit "$status"
