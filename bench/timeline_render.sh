#!/usr/bin/env bash
# Whole-process renders of what the speaker did: a 20-minute song file
# (2330 quarter notes at tempo 120, 0.515 s each) rendered to .mid, .svg and
# .json, each five times; each must take less than 0.1 s, process start and
# song reading included. A .wav render of the same song is timed beside them.
# Usage: bench/timeline_render.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
program="$build/zorvelin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Notes 25 to 36 in turn, each a quarter (length 4).
for ((i = 0; i < 2330; ++i)); do
  printf 'note\t%d\r\nlength\t4\r\n' $((25 + i % 12))
done >"$work/long.txt"

for extension in mid svg json wav; do
  target="$work/long.$extension"
  times=()
  for _ in 1 2 3 4 5; do
    start=$EPOCHREALTIME
    ZORVELIN_AUDIO="file:$target" "$program" "$work/long.txt" >/dev/null
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", 1000 * (b - a) }')")
  done
  printf '%-5s %9d bytes  wall ms: %s\n' ".$extension" \
    "$(stat -c %s "$target")" "${times[*]}"
done
