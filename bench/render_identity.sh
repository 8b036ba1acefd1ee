#!/usr/bin/env bash
# Renders every example song and the three zorvelin-tune phrases of the
# tests with two builds and compares the files byte for byte, so that a
# change meant to keep the sound can be shown to keep it.
#   bench/render_identity.sh OLD_BUILD_DIR NEW_BUILD_DIR [EXTENSION]
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
extension=${3:-wav}
work=$(mktemp -d "${TMPDIR:-/tmp}/zvri-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp examples/*.txt "$work/"
different=0
render() {
  local build=$1 label=$2 out=$3
  shift 3
  (cd "$work" && ZORVELIN_AUDIO="file:$out" ZORVELIN_HINTS=0 \
    "$build/$label" "$@" >/dev/null 2>&1)
}
compare() {
  local name=$1 label=$2
  shift 2
  render "$old" "$label" "$work/old.$extension" "$@"
  render "$new" "$label" "$work/new.$extension" "$@"
  if cmp -s "$work/old.$extension" "$work/new.$extension"; then
    printf 'same       %8d bytes  %s\n' "$(stat -c %s "$work/new.$extension")" "$name"
  else
    printf 'DIFFERENT  %s\n' "$name"
    different=1
  fi
}
for song in examples/*.txt; do
  base=$(basename "$song")
  # The DOS name of the song: upper case, cut to 8.3.
  stem=${base%.*}
  dos=$(printf '%s' "${stem:0:8}.${base##*.}" | tr a-z A-Z)
  compare "$base" zorvelin "$dos"
done
for phrase in "T180L8O3CDEFGAB>C" "MLCDE" "MSCDE"; do
  compare "zorvelin-tune $phrase" zorvelin-tune "$phrase"
done
exit $different
