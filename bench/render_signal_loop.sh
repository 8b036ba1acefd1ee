#!/usr/bin/env bash
# Ending signals at random moments of renders big enough that their flush to
# the disk takes over 100 ms: every run must end with the target as it was
# and status 128 + N, or with the complete render and the line "PATH is
# complete; ended by signal N" (or status 0), never status 128 + N with the
# target replaced in silence, never a file that is neither (compared by
# hash). INT, TERM, HUP and QUIT in turn; one run in five is zorvelin with a
# long song, the others zorvelin-tune. Not run by CI (a small loop is in
# tests/e2e/render_ending_tests.cpp); FOLDER must be on a disk, not tmpfs.
#   bench/render_signal_loop.sh BUILD_DIR [FOLDER [COUNT]]
set -euo pipefail
build=$(realpath "$1")
folder=$(realpath "${2:-/var/tmp}")
count=${3:-200}
if [[ $(stat -f -c %T "$folder") == tmpfs ]]; then
  echo "$folder is a tmpfs: its flush takes no time; name a folder on a disk" >&2
  exit 2
fi
work=$(mktemp -d "$folder/zvloop-XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZORVELIN_HINTS=0
tune="T32"
for _ in $(seq 160); do tune+="N37P1..."; done
: > "$work/song.txt"
for i in $(seq 500); do
  printf 'note\t%d\r\nlength\t1\r\n' $((25 + i % 12)) >> "$work/song.txt"
done
target="$work/out.wav"
run() {  # run PROGRAM_KIND: starts the render of the kind in the background
  if [[ $1 == tune ]]; then
    ZORVELIN_AUDIO="file:$target" "$build/zorvelin-tune" "$tune" \
      >/dev/null 2>"$work/err" &
  else
    ZORVELIN_AUDIO="file:$target" "$build/zorvelin" "$work/song.txt" \
      >/dev/null 2>"$work/err" &
  fi
}
# The old file, and each kind's complete render with the time it takes.
ZORVELIN_AUDIO="file:$work/old.wav" "$build/zorvelin-tune" T120L8CDE
old=$(sha256sum < "$work/old.wav")
declare -A complete seconds
for kind in tune song; do
  cp "$work/old.wav" "$target"
  start=$(date +%s%N)
  run $kind
  wait $!
  seconds[$kind]=$(( $(date +%s%N) - start ))
  complete[$kind]=$(sha256sum < "$target")
  printf '%s: %d bytes, a whole run %d ms\n' $kind "$(stat -c %s "$target")" \
    $((seconds[$kind] / 1000000))
done
# The flush of the render, as strace times it.
cp "$work/old.wav" "$target"
ZORVELIN_AUDIO="file:$target" strace -T -e trace=fsync -o "$work/trace" \
  "$build/zorvelin-tune" "$tune"
flush=$(sed -n 's/.*<\([0-9.]*\)>$/\1/p' "$work/trace" | head -1)
printf 'fsync of the tune render: %s s\n' "$flush"
flush_us=$(printf '%.0f' "$(echo "$flush * 1000000" | bc)")
signals=(INT TERM HUP QUIT)
kept=0 said=0 played=0 bad=0 in_flush=0
for ((i = 0; i < count; i++)); do
  name=${signals[i % 4]}
  number=$(kill -l "$name")
  kind=tune
  ((i % 5 == 4)) && kind=song
  cp "$work/old.wav" "$target"
  run $kind
  pid=$!
  # Every other signal is aimed at the end of a tune render, where the
  # flush and the commit are (from 50 ms before the flush to 20 ms past the
  # end of a whole run); the rest at any moment of the run.
  whole_us=$((seconds[$kind] / 1000))
  random=$((RANDOM * 32768 + RANDOM))
  if [[ $kind == tune && $((i % 2)) -eq 1 ]]; then
    from=$((whole_us - flush_us - 50000))
    delay=$((from + random % (whole_us + 20000 - from)))
  else
    delay=$((random % whole_us))
  fi
  sleep "$(printf '0.%06d' "$delay")" 2>/dev/null || sleep "$((delay / 1000000)).$(printf '%06d' $((delay % 1000000)))"
  # Whether a thread of the run is inside fsync (call 74 on x86-64) as the
  # signal is sent.
  if grep -qs '^74 ' /proc/$pid/task/*/syscall; then
    in_flush=$((in_flush + 1))
  fi
  kill -s "$name" $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  now=$(sha256sum < "$target")
  line="zorvelin: $target is complete; ended by signal $number"
  if [[ $now == "$old" && $status -eq $((128 + number)) ]] &&
      ! grep -qF "$line" "$work/err"; then
    kept=$((kept + 1))
  elif [[ $now == "${complete[$kind]}" && $status -eq $((128 + number)) ]] &&
      grep -qxF "$line" "$work/err"; then
    said=$((said + 1))
  elif [[ $now == "${complete[$kind]}" && $status -eq 0 ]]; then
    played=$((played + 1))
  else
    bad=$((bad + 1))
    printf 'BAD run %d: SIG%s after %d us, status %d, %s, stderr: %s\n' $i \
      "$name" $delay $status \
      "$([[ $now == "$old" ]] && echo "the old file" ||
        { [[ $now == "${complete[$kind]}" ]] && echo "the complete render" ||
          echo "neither file"; })" "$(tr '\n' '|' < "$work/err")"
  fi
done
printf '%d signals (%d sent while the run was inside fsync): %d left the target as it was (128 + N), %d completed it and said so (128 + N), %d came after a played run (status 0), %d bad\n' \
  "$count" $in_flush $kept $said $played $bad
((bad == 0))
