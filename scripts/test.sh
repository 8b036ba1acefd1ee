#!/usr/bin/env bash
# Builds and runs every test: the formatting check, the unit, terminal,
# sound-server and end-to-end tests (CTest), the release builds of the
# programs with GCC and Clang, each fuzz target for a share of a fixed time,
# the same tests built with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, both programs under valgrind's leak check, and
# the test programs labelled "tsan" (clock, generator, music, SDL device,
# signals) under ThreadSanitizer. Installs what the tests need first
# (scripts/setup_tests.sh). Each stage's time, and the machine's load, is
# printed as it ends and in a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Many end-to-end tests wait on real time, so more of them run than cores.
test_jobs=$((jobs * 2 > 4 ? jobs * 2 : 4))
# The whole fuzzing stage, shared among the targets across the cores.
fuzz_seconds=${ZORVELIN_FUZZ_SECONDS:-120}

stage_names=()
stage_seconds=()
stage_loads=()
stage_name=""
stage_start=0
run_start=$(date +%s)
load() { cut -d ' ' -f 1-3 /proc/loadavg; }
end_stage() {
  if [[ -n $stage_name ]]; then
    local seconds=$(($(date +%s) - stage_start))
    stage_names+=("$stage_name")
    stage_seconds+=("$seconds")
    stage_loads+=("$(load)")
    echo "-- ${stage_name}: ${seconds} s (load $(load))"
  fi
  stage_name=""
}
stage() {
  end_stage
  stage_name=$1
  stage_start=$(date +%s)
  echo "== $1 (load $(load))"
}
summary() {
  local status=$?
  end_stage
  echo "== Stage times on ${jobs} cores"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%6d s  %-58s load %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}" \
      "${stage_loads[$i]}"
  done
  printf '%6d s  %s\n' "$(($(date +%s) - run_start))" \
    "in all ($( ((status == 0)) && echo passed || echo "FAILED, status $status"))"
}
trap summary EXIT

stage "Setting up what the tests need"
scripts/setup_tests.sh

# Runs ctest with the arguments given; the test presets fail a run that
# finds no test. ctest itself shows a skipped test only as "***Skipped", so
# the reason each one gave is printed from the run's log, whatever the
# outcome, and so are the slowest tests.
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
    awk '
      /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
      /^Test time = / { printf "%8.2f s  %s\n", $4, name }
    ' "$log" | sort -rn | awk 'NR == 1 { print "The slowest tests:" } NR <= 8'
  fi
  return "$status"
}

stage "Formatting"
scripts/format_check.sh

stage "Build: GCC, tests and benchmarks"
cmake --preset dev >/dev/null
cmake --build --preset dev
stage "Unit, terminal and end-to-end tests"
run_tests build --preset dev -j "$test_jobs" -E SoundServerTest
stage "The sound servers' tests"
# The real sound servers keep real time: they run alone, not beside a
# machine's worth of other tests, whose load makes a server miss cycles.
run_tests build --preset dev -R SoundServerTest

# The programs' release builds: the tests and benchmarks are built by the
# dev build with GCC, and by the sanitizer build with Clang.
for preset in release release-clang; do
  stage "Build: release, ${preset}, the programs"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

if [[ ! -x fuzz/run ]]; then
  echo "== Fuzzing skipped: fuzz/run is missing or not executable"
elif ((fuzz_seconds <= 0)); then
  echo "== Fuzzing skipped: ZORVELIN_FUZZ_SECONDS is ${fuzz_seconds}"
else
  stage "Fuzzing, ${fuzz_seconds} s shared by the targets"
  fuzz/run --total "$fuzz_seconds"
fi

stage "Build: Clang, tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
stage "The same tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# The dev run's times let ctest start the longest tests first.
mkdir -p build-sanitize/Testing/Temporary
if [[ -f build/Testing/Temporary/CTestCostData.txt ]]; then
  cp build/Testing/Temporary/CTestCostData.txt build-sanitize/Testing/Temporary/
fi
# The live device runs of the longer examples take real time and add
# nothing the shortest one does not show under the sanitizers. The sound
# servers' tests judge the timing a real server keeps, which the sanitizers'
# slowdown on a busy machine disturbs (a missed server cycle splits a note);
# the program's code on that road is the same as on the disk driver's,
# which runs here. The Debian package is built without the sanitizers, by
# scripts/package.sh: the dev run has tested it.
run_tests build-sanitize --preset sanitize -j "$test_jobs" \
  -E 'PlaysLiveWithoutGaps.*(odetojoy|twinkle|frere|yankee)|SoundServerTest|^PackageTest$'

stage "Both programs under valgrind's leak check"
bench/valgrind_check.sh build

stage "Build and tests under ThreadSanitizer"
# The test preset picks the tests labelled "tsan"; only their programs and
# the two programs they run are built.
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target threaded_tests
run_tests build-tsan --preset tsan -j "$test_jobs"
