#!/usr/bin/env bash
# Builds and runs every test: the unit and black-box tests (ctest) on the plain build, then
# each stage of tests/stages/ in name order: the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the browser tests, the Debian package and its installed
# programs, the desktop tests, the ThreadSanitizer stress run and a short bounded run of
# every fuzz target. Any failure or sanitizer report fails the run, after every stage has
# had its turn.
# Each build directory is configured once and reused; the stages print their own timing.
# Environment: MOSSLET_QUICK=1 leaves out the stages that need a build of their own
# (20-asan, 50-tsan, 60-fuzz) for a quick local run; MOSSLET_JOBS (default: the number of
# cores) caps parallel compiles and tests; MOSSLET_FUZZ_SECONDS sets the time per fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

jobs="${MOSSLET_JOBS:-$(nproc)}"
export MOSSLET_JOBS="$jobs"
status=0
started=$SECONDS
timings=()
step() { printf '\n=== %s\n' "$*"; step_started=$SECONDS; step_name=$*; }
done_step() { timings+=("$(printf '%5ds  %s' $((SECONDS - step_started)) "$step_name")"); }

# The test sources with -O1: they are two thirds of this build, and -O2 costs them half as
# much time again. The programs and libraries keep -O2. Every build directory the run
# configures (here and in tests/stages/configs.bash) treats warnings as errors.
step "build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSLET_TEST_OPT=-O1 -DMOSSLET_WERROR=ON >/dev/null
cmake --build build -- -j"$jobs" --quiet
done_step

step "unit and black-box tests"
(cd build && ctest --output-on-failure -j"$jobs") || status=1
done_step

# Each stage is a script tests/stages/NN-name.sh, run with the plain build ready.
for stage in tests/stages/[0-9][0-9]-*.sh; do
  name=$(basename "$stage" .sh)
  case "$name" in
    20-asan | 50-tsan | 60-fuzz)
      if [ "${MOSSLET_QUICK:-0}" = 1 ]; then
        printf '\n=== %s: left out (MOSSLET_QUICK=1)\n' "$name"
        continue
      fi
      ;;
  esac
  step "$name"
  bash "$stage" || { echo "$name: FAILED"; status=1; }
  done_step
done

printf '\n=== timings\n'
printf '%s\n' "${timings[@]}"
printf '%5ds  total\n' $((SECONDS - started))
if [ "$status" -eq 0 ]; then
  echo "ALL TESTS PASSED"
else
  echo "SOME TESTS FAILED"
fi
exit "$status"
