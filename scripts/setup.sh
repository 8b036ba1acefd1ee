#!/usr/bin/env bash
# Installs the Debian packages that playing needs (only those missing), then
# configures and builds build/zorvelin and build/zorvelin-tune without the
# tests and benchmarks, so neither GoogleTest, MPFR, clang nor a sound server
# is needed. Quiet and quick when all is present. What the tests need
# besides is installed by scripts/setup_tests.sh, which scripts/test.sh runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler and build tools, SDL2 for the audio device (ALSA only to keep
# libasound's own messages away), libsndfile for renders, terminfo for the
# screen, liquid-dsp for the design of the speaker models' filters, and the
# header-only JSON library the timeline's strings are written with.
packages=(cmake ninja-build g++ pkg-config libsdl2-dev libasound2-dev
          libsndfile1-dev libncurses-dev libliquid-dev nlohmann-json3-dev)

source scripts/install_missing.sh
InstallMissing "${packages[@]}"

preset=${ZORVELIN_PRESET:-dev}
cmake --preset "$preset" -DZORVELIN_TESTS=OFF -DZORVELIN_BENCH=OFF >/dev/null
# Both programs with their modules, and the compressed manual pages and
# change log: all that `cmake --install build` installs.
cmake --build --preset "$preset" --target zorvelin zorvelin-tune \
  zorvelin_compressed_docs
