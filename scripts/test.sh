#!/usr/bin/env bash
# Builds and runs every test: the formatting check, the unit, terminal,
# package and end-to-end tests (CTest) with a GCC build, each fuzz target
# for a share of a fixed time, the test programs labelled "tsan" (clock,
# generator, music, SDL device, signals) under ThreadSanitizer, both
# programs under valgrind's leak check, the same tests (and the benchmarks)
# built with Clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# and last the tests with real sound servers. Installs what the tests need
# first (scripts/setup_tests.sh). Each stage's time, and the machine's
# load, is printed as it ends and in a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Many end-to-end tests wait on real time, so more of them run than cores.
test_jobs=$((jobs * 2 > 4 ? jobs * 2 : 4))
# The whole fuzzing stage, shared among the targets across the cores.
fuzz_seconds=${ZORVELIN_FUZZ_SECONDS:-60}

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
  local status=$1
  end_stage
  echo "== Stage times on ${jobs} cores"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%6d s  %-58s load %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}" \
      "${stage_loads[$i]}"
  done
  if ((${#background_times[@]} > 0)); then
    printf '%s\n' "${background_times[@]}"
  fi
  printf '%6d s  %s\n' "$(($(date +%s) - run_start))" \
    "in all ($( ((status == 0)) && echo passed || echo "FAILED, status $status"))"
}
# The builds after the first run in the background at the lowest priority
# (nice 19) while the tests wait on real time, one after another, each
# waited for where its stage needs it: on a machine of few cores the tests'
# idle time so builds them, and a test never waits on the processor for a
# build (the scheduler gives a waking test the core at once).
background=$(mktemp -d "${TMPDIR:-/tmp}/zorvelin-builds-XXXXXX")
builder_pid=""
build_in_background() {
  # A process group of its own (job control), so that the builds can be
  # ended with it should the run end first.
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    local entry preset start status
    for entry in "$@"; do
      preset=${entry%%:*}
      start=$(date +%s)
      status=0
      {
        cmake --preset "$preset" >/dev/null &&
          if [[ $entry == *:* ]]; then
            cmake --build --preset "$preset" --target "${entry#*:}"
          else
            cmake --build --preset "$preset"
          fi
      } >"$background/$preset.log" 2>&1 || status=$?
      echo "$status $(($(date +%s) - start))" >"$background/$preset.done"
    done
  ) &
  builder_pid=$!
  set +m
}
# Waits for the background build of PRESET, shows its output and fails as
# it failed.
wait_for_build() {
  local preset=$1
  # A stage that needs the build now has it at the usual priority: at nice
  # 19 beside a busy machine's other work it would hardly move. (Only root
  # may lower a niceness; elsewhere the build stays as it was.)
  renice -n 0 -g "$builder_pid" >/dev/null 2>&1 || true
  while [[ ! -f $background/$preset.done ]]; do
    if ! kill -0 "$builder_pid" 2>/dev/null; then
      sleep 1
      [[ -f $background/$preset.done ]] && break
      echo "the background builds ended before the ${preset} build" >&2
      return 1
    fi
    sleep 1
  done
  cat "$background/$preset.log"
  local status seconds
  read -r status seconds <"$background/$preset.done"
  echo "(built in the background in ${seconds} s)"
  background_times+=("$(printf '%6d s  %s' "$seconds" "$preset build at nice 19, beside the stages above it")")
  return "$status"
}
background_times=()
end_run() {
  local status=$?
  if [[ -n $builder_pid ]] && kill -0 "$builder_pid" 2>/dev/null; then
    kill -- "-$builder_pid" 2>/dev/null || true
    kill -CONT -- "-$builder_pid" 2>/dev/null || true
  fi
  rm -rf "$background"
  summary "$status"
}
trap end_run EXIT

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

# run_tests with the background builds stopped meanwhile: for the tests
# that judge real time closely (the sound servers', and the sanitizers'
# slowed runs), even a build at nice 19 beside them takes the caches and
# memory they need.
held_run_tests() {
  local held=0 status=0
  if [[ -n $builder_pid ]] && kill -STOP -- "-$builder_pid" 2>/dev/null; then
    held=1
  fi
  run_tests "$@" || status=$?
  if ((held)); then
    kill -CONT -- "-$builder_pid" 2>/dev/null || true
  fi
  return "$status"
}

stage "Formatting"
scripts/format_check.sh

stage "Build: GCC, tests and benchmarks"
cmake --preset dev >/dev/null
cmake --build --preset dev
# The fuzz build, the ThreadSanitizer build of the test programs labelled
# "tsan" and the two programs they run, then the sanitizer build (Clang:
# it also compiles the benchmarks, so that every file is built by both
# compilers). The release build is the Debian package's, made by its test
# with GCC; a Clang release build would add nothing the two Clang builds do
# not check, for Clang warns alike at every optimisation level.
build_in_background fuzz tsan:threaded_tests sanitize
stage "Unit, terminal and end-to-end tests"
run_tests build --preset dev -j "$test_jobs" -E SoundServerTest

if [[ ! -x fuzz/run ]]; then
  echo "== Fuzzing skipped: fuzz/run is missing or not executable"
elif ((fuzz_seconds <= 0)); then
  echo "== Fuzzing skipped: ZORVELIN_FUZZ_SECONDS is ${fuzz_seconds}"
else
  stage "Fuzzing, ${fuzz_seconds} s shared by the targets"
  wait_for_build fuzz
  fuzz/run --total "$fuzz_seconds"
fi

# The stages that stop the background builds (held_run_tests) come as late
# as they can: on a machine of few cores the builds are what the run waits
# for, and a held build loses the time its tests leave idle.
stage "Build: ThreadSanitizer"
wait_for_build tsan
stage "Tests under ThreadSanitizer"
# The test preset picks the tests labelled "tsan". They judge real time
# under the sanitizer's slowdown, so no build runs beside them.
held_run_tests build-tsan --preset tsan -j "$test_jobs"

stage "Both programs under valgrind's leak check"
bench/valgrind_check.sh build

stage "Build: Clang, tests under AddressSanitizer + UndefinedBehaviorSanitizer"
wait_for_build sanitize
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
# scripts/package.sh: the dev run has tested it. The song page's test
# spends its time in the browser, whose checks are the dev run's; the
# program writes pages under the sanitizers in the render tests.
held_run_tests build-sanitize --preset sanitize -j "$test_jobs" \
  -E 'PlaysLiveWithoutGaps.*(odetojoy|twinkle|frere|yankee)|SoundServerTest|^PackageTest$|^SongPageTest$'

stage "The sound servers' tests"
# The real sound servers keep real time: they run alone, not beside a
# machine's worth of other tests, whose load makes a server miss cycles,
# nor beside a build; so they come last, when every build is done.
held_run_tests build --preset dev -R SoundServerTest
