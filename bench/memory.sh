#!/usr/bin/env bash
# bench/memory.sh [PROGRAM]: the peak resident size of whole runs of
# zorvelin (default build/zorvelin), measured with /usr/bin/time -v: the
# largest example song, and song files of 1 MB and 100 MB that the program
# reads to their end (NUL bytes, lines without a TAB) or that end it early
# (binary garbage). All text lives in the 64 KB data segment, so the figure
# must not grow with the file.
#
# ZORVELIN_AUDIO is used as given (default "none": silent, in real time, so
# the example takes its 34 s); "file:/tmp/x.wav" renders as fast as the
# machine allows instead.
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/zorvelin}")
if [[ ! -x /usr/bin/time ]]; then
  echo "bench/memory.sh needs /usr/bin/time (Debian package: time)" >&2
  exit 2
fi
export ZORVELIN_AUDIO=${ZORVELIN_AUDIO:-none}

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvelin-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

largest=$(ls -S examples/*.txt | sed -n 1p)
cp "$largest" "$work/example.txt"

# Song files of SIZE bytes, written into the work folder with 8.3 names.
make_nul() { head -c "$2" /dev/zero >"$work/$1"; }
make_lines() {
  # 10,000-byte lines of "x" ending in CR LF, without a TAB.
  local line
  line=$(printf '%9998s' '' | tr ' ' x)
  { yes "$line" || true; } | head -n $(($2 / 10000)) | sed 's/$/\r/' \
    >"$work/$1"
}
make_garbage() {
  # Random bytes with Ctrl-Z taken out, so that the reader goes through
  # the lines of garbage until the value list no longer fits.
  head -c "$2" /dev/urandom | tr '\032' '\033' >"$work/$1"
}

make_nul nul1.bin 1000000
make_nul nul100.bin 100000000
make_lines lines1.txt 1000000
make_lines lines100.txt 100000000
make_garbage garbage.bin 100000000

printf '%-34s %12s %14s %10s %s\n' song bytes "peak RSS (KB)" seconds ending
for song in example.txt nul1.bin nul100.bin lines1.txt lines100.txt \
            garbage.bin; do
  report="$work/time.txt"
  output="$work/out.txt"
  status=0
  (cd "$work" && /usr/bin/time -v "$program" "$song" >"$output" 2>"$report") ||
    status=$?
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$report")
  wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' \
    "$report")
  ending=$(tr -d '\r' <"$output" | tail -n 1 | cut -c 1-40)
  name=$song
  [[ $song == example.txt ]] && name="$(basename "$largest") (largest example)"
  printf '%-34s %12s %14s %10s %s (exit %s)\n' "$name" \
    "$(stat -c %s "$work/$song")" "$rss" "$wall" "$ending" "$status"
done
