#!/usr/bin/env bash
# ThreadSanitizer: the concurrency stress test and the service it starts, and the replay's
# comparison test, all built with -fsanitize=thread (build-tsan/, see configs.bash). Any
# report from any of them fails the stage, whatever the tests' own verdicts.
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
# A whole replay parses the log on two threads, searches meet the thread that makes their
# signatures and share their scan with another; these tests make all of it happen on small
# logs.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/tsan suppressions=$PWD/tests/stages/tsan.supp ${TSAN_OPTIONS:-}" \
MOSSLET_DIFFERENTIAL_SEQUENCES=24 \
  build-tsan/tests/store_test --gtest_brief=1 --gtest_filter='IndexerDifferentialTest.IncrementalBuildsEqualFullReplays:SearchDifferentialTest.PrefilteredSearchEqualsThePlainScan:IndexerTest.WordIndexThreadIndexesTheNotesAndIndexesThemAgainAfterManyChanges' || status=1
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/tsan suppressions=$PWD/tests/stages/tsan.supp ${TSAN_OPTIONS:-}" \
  build-tsan/tests/base_test --gtest_brief=1 --gtest_filter='SharedWorkTest.*' || status=1
check_reports "$reports" || status=1
exit "$status"
