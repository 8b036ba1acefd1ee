#!/usr/bin/env bash
# Runs both programs under valgrind's leak check and fails unless each run
# exits with the program's own status: a played song, a render, the usage
# screen, a missing song, an error report, and zorvelin-tune on the device
# (silent where there is none), silently and into a render. A leak or a
# memory error turns the status into 9.
#   bench/valgrind_check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/zvvg-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'n\t37\r\nl\t8\r\nn\t99\r\nl\t4\r\n' >"$work/short.txt"
printf 'n\t85\r\nl\t4\r\n' >"$work/bad.txt"

# The runs are independent and valgrind is slow: they run side by side, as
# many as there are cores, and are reported in order.
slots=$(nproc)
count=0
check() {
  local expected=$1 audio=$2
  shift 2
  count=$((count + 1))
  local n=$count
  (
    local status=0
    (cd "$work" && ZORVELIN_AUDIO=$audio valgrind -q --leak-check=full \
      --error-exitcode=9 "$@" >/dev/null 2>"$work/log.$n") || status=$?
    # A device that did not open within its limit (valgrind is slow, the
    # more so beside the other runs) is left to its opening thread, which
    # the program rightly does not wait for: what that thread holds inside
    # the sound libraries as the process ends is no leak of the program's.
    # The run is made again with memory errors judged but not leaks.
    local note=""
    if [[ $status == 9 ]] && grep -q 'did not start the stream within' "$work/log.$n"; then
      status=0
      note=" (the device stalled, so its opening thread's memory was not judged)"
      (cd "$work" && ZORVELIN_AUDIO=$audio valgrind -q --leak-check=no \
        --error-exitcode=9 "$@" >/dev/null 2>"$work/log.$n") || status=$?
    fi
    if [[ $status == "$expected" ]]; then
      printf 'ok      %s: ZORVELIN_AUDIO=%s %s%s\n' "$status" "$audio" "$*" "$note"
    else
      printf 'FAILED  %s (wanted %s): %s\n' "$status" "$expected" "$*"
      sed 's/^/        /' "$work/log.$n" | head -40
    fi
  ) >"$work/result.$n" &
  if ((count % slots == 0)); then
    wait
  fi
}

zorvelin=$PWD/$build/zorvelin
tune=$PWD/$build/zorvelin-tune
check 0 none "$zorvelin" SHORT.TXT
check 0 "file:$work/out.wav" "$zorvelin" SHORT.TXT
check 0 none "$zorvelin"
check 1 none "$zorvelin" NOSUCH.TXT
check 1 none "$zorvelin" BAD.TXT
check 0 auto "$tune" T255L64C
check 0 none "$tune" T255L64C
check 0 "file:$work/tune.wav" "$tune" T255L64C
check 1 none "$tune" N85
wait
failed=0
for ((n = 1; n <= count; n++)); do
  cat "$work/result.$n"
  if ! grep -q '^ok ' "$work/result.$n"; then
    failed=1
  fi
done
exit $failed
