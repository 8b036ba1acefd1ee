#!/usr/bin/env bash
# Builds and runs every test: the formatting check, the unit, terminal,
# sound-server and end-to-end tests (CTest), the release builds with GCC and
# Clang and the tests built with Clang, each fuzz target for a short while,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, both
# programs under valgrind's leak check, and the test programs labelled
# "tsan" (clock, generator, music, SDL device, signals) under
# ThreadSanitizer. Installs what the tests need first (scripts/setup_tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Many end-to-end tests wait on real time, so more of them run than cores.
test_jobs=$((jobs * 2 > 4 ? jobs * 2 : 4))
fuzz_seconds=${ZORVELIN_FUZZ_SECONDS:-30}

scripts/setup_tests.sh

# Runs ctest with the arguments given; the test presets fail a run that
# finds no test. ctest itself shows a skipped test only as "***Skipped", so
# the reason each one gave is printed from the run's log, whatever the
# outcome.
run_tests() {
  local build_dir=$1
  shift
  local status=0
  ctest "$@" || status=$?
  local log=$build_dir/Testing/Temporary/LastTest.log
  if [[ -f $log ]]; then
    awk '
      /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
      /: Skipped$/ { reason = ""; taking = 1; next }
      taking && /^\[  SKIPPED \]/ { print "Skipped " name ":" reason; taking = 0 }
      taking && NF { reason = reason " " $0 }
    ' "$log"
  fi
  return "$status"
}

echo "== Formatting"
scripts/format_check.sh

echo "== Unit, terminal and end-to-end tests"
cmake --preset dev >/dev/null
cmake --build --preset dev
run_tests build --preset dev -j "$test_jobs" -E SoundServerTest
echo "== The sound servers' tests"
# The real sound servers keep real time: they run alone, not beside a
# machine's worth of other tests, whose load makes a server miss cycles.
run_tests build --preset dev -R SoundServerTest

echo "== Release builds with GCC and Clang, and the tests built with Clang"
for preset in release release-clang dev-clang; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

if [[ ! -x fuzz/run ]]; then
  echo "== Fuzzing skipped: fuzz/run is missing or not executable"
elif ((fuzz_seconds <= 0)); then
  echo "== Fuzzing skipped: ZORVELIN_FUZZ_SECONDS is ${fuzz_seconds}"
else
  echo "== Fuzzing, ${fuzz_seconds} s per target"
  fuzz/run "$fuzz_seconds"
fi

echo "== The same tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
# The live device runs of the longer examples take real time and add
# nothing the shortest one does not show under the sanitizers. The sound
# servers' tests judge the timing a real server keeps, which the sanitizers'
# slowdown on a busy machine disturbs (a missed server cycle splits a note);
# the program's code on that road is the same as on the disk driver's,
# which runs here.
run_tests build-sanitize --preset sanitize -j "$test_jobs" \
  -E 'PlaysLiveWithoutGaps.*(odetojoy|twinkle|frere|yankee)|SoundServerTest'

echo "== Both programs under valgrind's leak check"
bench/valgrind_check.sh build

echo "== Threads under ThreadSanitizer"
# The test preset picks the tests labelled "tsan"; only their programs and
# the two programs they run are built.
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target threaded_tests
run_tests build-tsan --preset tsan -j "$test_jobs"
