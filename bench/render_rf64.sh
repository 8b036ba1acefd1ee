#!/usr/bin/env bash
# A WAV render longer than a WAV header can hold: zorvelin-tune T32N37, then
# 3,300 rests P1..., then N49 lasts 13.3 hours, 4.6 GB at 48 kHz mono 16-bit,
# past the 4 GiB that the RIFF sizes count. The render must end with status
# 0 as an RF64 whose length sndfile-info and soxi report in full: the frames
# that the JSON render of the same tune gives (its length in timer ticks),
# plus the few of the last change's ring-out. Not run by CI: it writes the
# 4.6 GB twice (the WAV so far is read back into the RF64), so it needs
# about 10 GB free in FOLDER, and removes what it wrote.
#   bench/render_rf64.sh BUILD_DIR [FOLDER]
set -euo pipefail
build=$(realpath "$1")
folder=$(realpath "${2:-${TMPDIR:-/tmp}}")
work=$(mktemp -d "$folder/zvrf64-XXXXXX")
trap 'rm -rf "$work"' EXIT
df -h "$work"
tune="T32N37"
for _ in $(seq 3300); do tune+="P1..."; done
tune+="N49"
ZORVELIN_AUDIO="file:$work/long.json" ZORVELIN_HINTS=0 \
  "$build/zorvelin-tune" "$tune"
ticks=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["length_ticks"])' "$work/long.json")
# Tick k begins at sample round(k x 2048 x 48000 / 1193180).
expected=$(((ticks * 2048 * 48000 + 1193180 / 2) / 1193180))
start=$(date +%s.%N)
status=0
ZORVELIN_AUDIO="file:$work/long.wav" ZORVELIN_HINTS=0 \
  "$build/zorvelin-tune" "$tune" || status=$?
end=$(date +%s.%N)
printf 'status %d, %.1f s, %d bytes\n' "$status" "$(echo "$end - $start" | bc)" \
  "$(stat -c %s "$work/long.wav")"
printf 'first bytes: %s\n' "$(head -c 4 "$work/long.wav")"
sndfile-info "$work/long.wav" | grep -E 'RF64|ds64|Frames|Duration|Length|Format|Sample Rate|Channels|Error' || true
soxi "$work/long.wav" | tee "$work/soxi.txt"
# soxi's own count, from its Duration line ("... = N samples ...").
samples=$(sed -n 's/^Duration.*= \([0-9]*\) samples.*/\1/p' "$work/soxi.txt")
printf 'JSON render: %d ticks, %d frames; soxi: %d samples (%+d)\n' \
  "$ticks" "$expected" "$samples" "$((samples - expected))"
# The ring-out after the last change is under a millisecond (48 frames).
if [[ $status -ne 0 || $samples -lt $expected || $samples -gt $((expected + 48)) ]]; then
  echo "FAIL: the render is not the whole tune"
  exit 1
fi
# The samples read back from the WAV into the RF64 are in their place: its
# first 20 s are those of a short render of the same start, a plain WAV.
ZORVELIN_AUDIO="file:$work/start.wav" ZORVELIN_HINTS=0 \
  "$build/zorvelin-tune" "T32N37P1...P1..."
sox "$work/long.wav" -t raw "$work/long.raw" trim 0 20
sox "$work/start.wav" -t raw "$work/start.raw" trim 0 20
if ! cmp "$work/long.raw" "$work/start.raw"; then
  echo "FAIL: the RF64's samples are not the render's"
  exit 1
fi
echo "the first 20 s are the short render's, sample for sample"
echo "PASS"
