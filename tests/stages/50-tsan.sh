#!/usr/bin/env bash
# ThreadSanitizer: the concurrency stress test and the service it starts, both built with
# -fsanitize=thread (build-tsan/, see configs.bash). Any report from either process fails
# the stage, whatever the test's own verdict.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stages/configs.bash

configure_tsan
build_with_fresh_reports build-tsan "${TSAN_TARGETS[@]}"
status=0
# More requests per client than the plain run: races need meetings, and the instrumented
# run still takes only seconds.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/tsan suppressions=$PWD/tests/stages/tsan.supp ${TSAN_OPTIONS:-}" \
MOSSLET_STRESS_OPS="${MOSSLET_STRESS_OPS:-100}" \
  build-tsan/tests/stress_test --gtest_brief=1 || status=1
check_reports "$reports" || status=1
exit "$status"
