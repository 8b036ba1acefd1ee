#!/usr/bin/env bash
# What a speaker model costs beside the ideal wave, measured in the same run
# with the same build, alternating the two so that a change of the machine's
# load falls on both:
#  - a render: zorvelin-tune renders a 175-second tune of 1400 notes to a
#    WAV file, and zorvelin renders the five examples, ROUNDS times each way;
#    the median wall time, and the speed of the model against ideal's;
#  - playing: zorvelin-tune plays a 5-second tune on SDL's disk driver (real
#    time), ROUNDS times each way; the median processor time (user + system).
#   bench/speaker_model_speed.sh BUILD_DIR [MODEL] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
model=${2:-cone}
rounds=${3:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/zvsms-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp examples/*.txt "$work/"
long="T120 L16"
for i in $(seq 1 1400); do long+=" N$(( (i * 7) % 50 + 15 ))"; done
short="T120 L16"
for i in $(seq 1 40); do short+=" N$(( (i * 7) % 50 + 15 ))"; done

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
now() { date +%s%N; }

render_tune() {
  ZORVELIN_SPEAKER=$1 ZORVELIN_AUDIO="file:$work/out.wav" \
    "$build/zorvelin-tune" "$long"
}
render_examples() {
  for song in FRERE.TXT ODETOJOY.TXT SCALE.TXT TWINKLE.TXT YANKEE.TXT; do
    (cd "$work" && ZORVELIN_SPEAKER=$1 ZORVELIN_AUDIO="file:$work/out.wav" \
      ZORVELIN_HINTS=0 "$build/zorvelin" "$song" >/dev/null)
  done
}
# Processor time of a play on the disk driver, in milliseconds.
play_cpu() {
  local times
  times=$( { TIMEFORMAT='%U %S'; time ZORVELIN_SPEAKER=$1 ZORVELIN_AUDIO=auto \
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/disk.raw" \
    "$build/zorvelin-tune" "$short" 2>/dev/null; } 2>&1 )
  awk '{printf "%d\n", ($1 + $2) * 1000}' <<<"$times"
}

for what in render_tune render_examples play_cpu; do
  : >"$work/ideal.$what"
  : >"$work/model.$what"
  for _ in $(seq 1 "$rounds"); do
    for side in ideal model; do
      name=$([[ $side == ideal ]] && echo ideal || echo "$model")
      if [[ $what == play_cpu ]]; then
        play_cpu "$name" >>"$work/$side.$what"
      else
        start=$(now)
        "$what" "$name"
        echo $(( ($(now) - start) / 1000000 )) >>"$work/$side.$what"
      fi
    done
  done
  ideal=$(median <"$work/ideal.$what")
  modelled=$(median <"$work/model.$what")
  case $what in
    play_cpu) label="5-second play on SDL's disk driver, processor ms" ;;
    render_tune) label="175-second tune rendered, wall ms" ;;
    render_examples) label="the five examples rendered, wall ms" ;;
  esac
  ratio=$(awk -v a="$ideal" -v b="$modelled" 'BEGIN {printf "%.2f", a / b}')
  cost=$(awk -v a="$ideal" -v b="$modelled" 'BEGIN {printf "%.2f", b / a}')
  printf '%-52s ideal %6d  %-8s %6d  speed %sx  cost %sx\n' "$label" \
    "$ideal" "$model" "$modelled" "$ratio" "$cost"
done
