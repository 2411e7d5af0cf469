#!/usr/bin/env bash
# Builds and runs every test: unit and black-box tests (ctest), the browser tests and the
# desktop tests; on request the sanitizer builds and the fuzzers (below).
# Each build directory is configured once and reused.
# Environment: MOSSLET_SANITIZERS=1 adds the AddressSanitizer + UndefinedBehaviorSanitizer
# build of the whole suite; MOSSLET_EXTENDED_TESTS=1 adds the ThreadSanitizer and fuzzing
# stages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

jobs=$(nproc)
status=0
step() { printf '\n=== %s\n' "$*"; }

step "build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -- --quiet

step "unit and black-box tests"
(cd build && ctest --output-on-failure -j"$jobs") || status=1

if [ "${MOSSLET_SANITIZERS:-0}" = 1 ]; then
  step "build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOSSLET_SANITIZE=address \
        -DMOSSLET_BUILD_SHELL=OFF >/dev/null
  cmake --build build-asan -- --quiet
  step "tests under ASan + UBSan"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --output-on-failure -j"$jobs" -E '^layering$') || status=1
fi

# Further stages: each tests/stages/NN-name.sh runs with the build directory ready.
for stage in tests/stages/*.sh; do
  [ -e "$stage" ] || continue
  step "$(basename "$stage" .sh)"
  bash "$stage" || status=1
done

# The ThreadSanitizer stress run and the fuzzers build two more configurations; they run
# when MOSSLET_EXTENDED_TESTS=1 (they are not yet part of every CI run).
if [ "${MOSSLET_EXTENDED_TESTS:-0}" = 1 ]; then
  for stage in tests/stages/extended/*.sh; do
    [ -e "$stage" ] || continue
    step "$(basename "$stage" .sh)"
    bash "$stage" || status=1
  done
fi

if [ "$status" -eq 0 ]; then
  echo "ALL TESTS PASSED"
else
  echo "SOME TESTS FAILED"
fi
exit "$status"
