#!/usr/bin/env bash
# bench/render_loop.sh PROGRAM SONG TARGET [COUNT]: renders SONG to TARGET
# (ZORVELIN_AUDIO=file:TARGET) COUNT times (default 300), one after another,
# and prints each run that takes longer than a second. A run still going
# after 2 s has the state of each of its threads written down (its name,
# state, kernel wait channel, system call and kernel stack) before it is
# waited for; a run still going after 60 s is killed.
set -uo pipefail
program=$(realpath "$1")
song=$(realpath "$2")
target=$3
count=${4:-300}
cd "$(dirname "$song")"
slow=0
for ((i = 1; i <= count; i++)); do
  start=$(date +%s%N)
  ZORVELIN_AUDIO=file:$target "$program" "$(basename "$song")" \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  dumped=0
  while kill -0 "$pid" 2>/dev/null && [[ -d /proc/$pid/task ]]; do
    now=$(date +%s%N)
    elapsed=$(((now - start) / 1000000))
    if ((elapsed > 2000 && dumped == 0)); then
      dumped=1
      echo "run $i: still going after $elapsed ms; its threads:"
      for task in /proc/"$pid"/task/*; do
        echo "  $(basename "$task") $(cat "$task/comm" 2>/dev/null)" \
          "state $(awk '{print $3}' "$task/stat" 2>/dev/null)" \
          "wchan $(cat "$task/wchan" 2>/dev/null)" \
          "syscall $(cat "$task/syscall" 2>/dev/null)"
        sed 's/^/    /' "$task/stack" 2>/dev/null
      done
    fi
    if ((elapsed > 60000)); then
      echo "run $i: killed after 60 s"
      kill -KILL "$pid"
      break
    fi
    sleep 0.01
  done
  wait "$pid"
  status=$?
  took=$((($(date +%s%N) - start) / 1000000))
  if ((took > 1000 || status != 0)); then
    slow=$((slow + 1))
    echo "run $i: $took ms, exit $status"
  fi
done
echo "$count runs, $slow slow or failed"
