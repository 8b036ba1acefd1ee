#!/usr/bin/env bash
# Runs the continuous integration (.ci/run) on all cores with a CPU load of
# the machine's size beside it, to show that no test mistakes a busy machine
# for a fault of the program:
#
#   scripts/ci_under_load.sh [RUNS]
#
# Each of RUNS runs (1 by default) is made on a fresh clone of this
# checkout's HEAD in a temporary folder, with `stress-ng --cpu $(nproc)`
# started for it and ended by its pid when the run ends, however it ends.
# Prints each run's time and the load before and after, and a line for
# each at the end; stops at the first run that fails, with its status.
# Its log is kept in the temporary folder, whose name is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1}
source scripts/install_missing.sh
InstallMissing stress-ng

cpus=$(nproc)
# The tests reach the clone's files by their DOS names, and a long folder
# name's DOS name is its first eleven characters: the folder, which stays
# for its logs, is named so that those differ from the next run's.
work=$(mktemp -d "${TMPDIR:-/tmp}/zvci-XXXXXXXX")
# Run as root, the tests run the built programs as "nobody" where a refusal
# by permissions is tested; mktemp's folder would keep that user out.
chmod 755 "$work"
echo "Runs of .ci/run on ${cpus} cores beside stress-ng --cpu ${cpus}; logs in $work"

stress_pid=""
stop_stress() {
  if [[ -n $stress_pid ]]; then
    # stress-ng ends its workers when it is told to end.
    kill -TERM "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
}
trap stop_stress EXIT

results=()
status=0
for ((run = 1; run <= runs; run++)); do
  clone=$work/run-$run
  git clone -q "$PWD" "$clone"
  # The load stops by itself after four hours should this script be
  # killed before it can end it.
  stress-ng --cpu "$cpus" --timeout 4h --quiet &
  stress_pid=$!
  sleep 5
  before=$(cut -d ' ' -f 1-3 /proc/loadavg)
  start=$(date +%s)
  echo "== Run $run of $runs at $(date -u +%H:%M:%S) UTC, load $before"
  run_status=0
  (cd "$clone" && bash .ci/run) >"$clone.log" 2>&1 || run_status=$?
  seconds=$(($(date +%s) - start))
  after=$(cut -d ' ' -f 1-3 /proc/loadavg)
  stop_stress
  # The stage table the test script ends with.
  sed -n '/^== Stage times/,$p' "$clone.log"
  line=$(printf 'run %d: %s, %d min %02d s, load %s at the start, %s at the end' \
    "$run" "$( ((run_status == 0)) && echo passed || echo "FAILED ($run_status)")" \
    $((seconds / 60)) $((seconds % 60)) "$before" "$after")
  echo "$line"
  results+=("$line")
  if ((run_status != 0)); then
    echo "the log: $clone.log" >&2
    status=$run_status
    break
  fi
  rm -rf "$clone"
done
echo "== Under a load of ${cpus} CPUs"
printf '%s\n' "${results[@]}"
exit "$status"
