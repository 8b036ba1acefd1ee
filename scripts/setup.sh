#!/usr/bin/env bash
# Installs the Debian packages zorvelin needs (only those missing), then
# configures and builds build/zorvelin and build/zorvelin-tune. Quiet and
# quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libsdl2-dev libasound2-dev
          libsndfile1-dev libncurses-dev libgtest-dev libgmock-dev tmux
          libmpfr-dev clang libclang-rt-14-dev libbenchmark-dev time
          pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse
          wireplumber
          python3 python3-mido midicsv librsvg2-bin)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then
    sudo=()
  else
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
fi

preset=${ZORVELIN_PRESET:-dev}
cmake --preset "$preset" >/dev/null
# Both programs, which are all that `cmake --install build` installs.
cmake --build --preset "$preset" --target zorvelin zorvelin-tune
