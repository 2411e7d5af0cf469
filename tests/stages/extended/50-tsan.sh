#!/usr/bin/env bash
# ThreadSanitizer: the concurrency stress test against a server built with
# -fsanitize=thread (build-tsan/). Only the stress test and the binary are built. A data
# race makes the server halt (halt_on_error=1); the test then sees it die or finds the
# report in its error output, and fails.
set -euo pipefail
cd "$(dirname "$0")/../../.."

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSLET_SANITIZE=thread \
      -DMOSSLET_BUILD_SHELL=OFF >/dev/null
cmake --build build-tsan --target mosslet stress_test -- --quiet
# More requests per client than the plain run: races need meetings, and the instrumented
# run still takes only seconds.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/stages/extended/tsan.supp ${TSAN_OPTIONS:-}" \
MOSSLET_STRESS_OPS="${MOSSLET_STRESS_OPS:-100}" \
  build-tsan/tests/stress_test --gtest_brief=1
