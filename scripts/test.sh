#!/usr/bin/env bash
# Builds and runs every test: the formatting check, the unit, terminal,
# sound-server and end-to-end tests (CTest), each fuzz target for a short
# while, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threaded parts (clock, generator, music, SDL device, signals) under
# ThreadSanitizer. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Many end-to-end tests wait on real time, so more of them run than cores.
test_jobs=$((jobs * 2 > 4 ? jobs * 2 : 4))
fuzz_seconds=${ZORVELIN_FUZZ_SECONDS:-30}

echo "== Formatting"
scripts/format_check.sh

echo "== Unit, terminal and end-to-end tests"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j "$test_jobs" -E SoundServerTest
# The real sound servers keep real time: they run alone, not beside a
# machine's worth of other tests, whose load makes a server miss cycles.
ctest --preset dev -R SoundServerTest

if [[ -x fuzz/run && $fuzz_seconds -gt 0 ]]; then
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
ctest --preset sanitize -j "$test_jobs" \
  -E 'PlaysLiveWithoutGaps.*(odetojoy|twinkle|frere|yankee)|SoundServerTest'

echo "== Threads under ThreadSanitizer"
tsan_tests='TickClock|ToneGenerator|PlayMusic|MusicText|Sdl|Signal|TerminalStop|SilentBackendPause'
# Only the programs and the test programs that hold those tests are built.
tsan_targets=(zorvelin zorvelin-tune sound_tone_generator_tests sound_music_tests
              platform_audio_clock_tests platform_audio_pause_tests
              platform_audio_sdl_tests platform_tone_generator_backend_tests
              e2e_fault_signal_tests e2e_terminal_signal_tests e2e_driver_tests
              e2e_render_file_tests)
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${tsan_targets[@]}"
ctest --preset tsan -j "$test_jobs" -R "$tsan_tests"
