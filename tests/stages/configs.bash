# Build directories of the sanitizer stages, sourced by them (not a stage itself).
#
# Both are built by clang, warnings as errors and the lock annotations checked
# (-Wthread-safety, see CMakeLists.txt), with optimisation -O1 and line tables only
# (reports still name file and line of every frame), the test sources themselves with -O0 (they are the larger
# part of the build and spend their time waiting for the service), linked by lld (the
# instrumented binaries are large).
#
# build-asan/: clang with AddressSanitizer and UndefinedBehaviorSanitizer (any undefined
# behaviour aborts) and libFuzzer's coverage instrumentation, so that one build serves
# both the sanitizer run of the whole suite (20-asan.sh) and the fuzz targets
# (60-fuzz.sh). Assertions stay on.
# build-tsan/: ThreadSanitizer; only the service and the stress test (50-tsan.sh).

jobs="${MOSSLET_JOBS:-$(nproc)}"
SANITIZER_FLAGS=(-DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DMOSSLET_TEST_OPT=-O0
                 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DMOSSLET_BUILD_SHELL=OFF -DMOSSLET_WERROR=ON)

configure_asan() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja "${SANITIZER_FLAGS[@]}" -DMOSSLET_FUZZ=ON >/dev/null
}
# The test binaries (every one ctest knows, or it reports the missing ones as failures),
# the service they start, and the fuzz targets.
ASAN_TARGETS=(mosslet base_test store_test render_test ai_test service_test shell_test support_test e2e_test stress_test fuzzers)

configure_tsan() {
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja "${SANITIZER_FLAGS[@]}" -DMOSSLET_SANITIZE=thread >/dev/null
}
TSAN_TARGETS=(mosslet stress_test store_test base_test)

# Builds targets $2... in build directory $1 and empties its report directory, whose path
# it leaves in $reports for the run's log_path settings.
build_with_fresh_reports() {
  local dir=$1
  shift
  cmake --build "$dir" --target "$@" -- -j"$jobs" --quiet
  reports="$PWD/$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
}

# Fails (status 1) and prints every report that a process of the run left in directory $1
# (the runs set log_path there: a report of a service that a test started, and whose
# standard error no test reads, counts as much as one in a test binary).
check_reports() {
  local dir=$1 found=0
  for report in "$dir"/*; do
    [ -e "$report" ] || continue
    found=1
    echo "--- sanitizer report $report"
    head -n 60 "$report"
  done
  return "$found"
}
