#!/usr/bin/env bash
# The whole unit and black-box suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, see configs.bash; the same build gives stage
# 60-fuzz.sh its targets). A memory error, a leak or undefined behaviour in a test binary
# or in any service a black-box test starts fails the stage, also where the test itself
# passed: every process writes its reports to build-asan/sanitizer-reports/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stages/configs.bash

configure_asan
build_with_fresh_reports build-asan "${ASAN_TARGETS[@]}"
status=0
# The layering check reads sources only; the plain run covers it.
(cd build-asan &&
  ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
  ctest --output-on-failure -j"$jobs" -E '^layering$') || status=1
check_reports "$reports" || status=1
exit "$status"
