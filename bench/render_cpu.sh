#!/usr/bin/env bash
# The processor time of whole-process renders by two builds, measured in the
# same run and taken in turn (old, new, old, new, ...) so that the machine's
# load falls on both alike: the 20-minute song of bench/timeline_render.sh
# rendered to .mid, .svg and .json, and to /dev/null (the sound-file path,
# without the disk). Prints the median user+system milliseconds of each.
# Usage: bench/render_cpu.sh OLD_BUILD_DIR NEW_BUILD_DIR [RUNS]   (RUNS: 15)
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for ((i = 0; i < 2330; ++i)); do
  printf 'note\t%d\r\nlength\t4\r\n' $((25 + i % 12))
done >"$work/long.txt"

cpu_ms() {
  local build=$1 target=$2
  # The child's user and system time from wait4, to the microsecond.
  ZORVELIN_AUDIO="file:$target" ZORVELIN_HINTS=0 python3 -c '
import os, subprocess, sys
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
assert os.waitstatus_to_exitcode(status) == 0
print("%.2f" % (1000 * (usage.ru_utime + usage.ru_stime)))
' "$build/zorvelin" "$work/long.txt" 2>/dev/null
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %10s %10s\n' target "old ms" "new ms"
for target in long.mid long.svg long.json /dev/null; do
  path=$target
  [[ $target == /* ]] || path="$work/$target"
  : >"$work/old" && : >"$work/new"
  for ((run = 0; run < runs; ++run)); do
    cpu_ms "$old" "$path" >>"$work/old"
    cpu_ms "$new" "$path" >>"$work/new"
  done
  printf '%-10s %10s %10s\n' "$target" "$(median <"$work/old")" \
    "$(median <"$work/new")"
done
