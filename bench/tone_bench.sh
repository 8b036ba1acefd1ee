#!/usr/bin/env bash
# Whole-process runs of the tone generator and its backends:
#   a 10-second tune played with ZORVELIN_AUDIO=none must take 10 s within
#   20 ms and less than 2% of one core;
#   a 3-minute tune rendered to a WAV file must take less than 90 ms.
# Usage: bench/tone_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
program="$build/bench/tone_play"
wav=$(mktemp --suffix=.wav)
trap 'rm -f "$wav"' EXIT

measure() {  # prints: wall-seconds cpu-seconds, then the program's own line
  /usr/bin/time -f "%e %U %S" -o "$wav.time" "$program" "$@" >"$wav.out"
  read -r wall user sys <"$wav.time"
  rm -f "$wav.time"
  cat "$wav.out"
  rm -f "$wav.out"
  awk -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "  whole process: %.3f s wall, %.3f s processor (%.2f%% of one core)\n", w, u + s, 100 * (u + s) / w }'
}

echo "== 10-second tune, ZORVELIN_AUDIO=none"
measure none 10
echo "== 3-minute tune rendered to a new WAV file, five times"
for _ in 1 2 3 4 5; do
  rm -f "$wav"
  measure "file:$wav" 180
done
