#!/usr/bin/env bash
# Installs the Debian packages that building and running the tests need
# (only those missing): the compilers and build tools, the libraries the
# programs link, Google Test and Benchmark, MPFR for the number tests, tmux
# for the terminal tests, the sound servers, the readers the render tests
# decode with (Python's mido, midicsv, rsvg-convert), clang with its
# sanitizer and fuzzer runtimes, clang-format for the formatting check, and
# for the Debian package's test dpkg-dev (dpkg-buildflags, dpkg-shlibdeps),
# lintian and man-db; QEMU with a static busybox for the guest that plays
# on a real kernel's PC speaker; sox, the peer bench/play_process times
# the render against; libebur128 to measure the loudness of the speaker
# models' renders (the programs do not link it); libxml2 (and its xmllint) and the JSON
# library, which the writers' tests and fuzz targets read the piano roll
# and the timeline back with; for the song page's browser test, Debian's
# chromium with its driver and Python's selenium (and numpy to compare
# samples), tidy to validate the page, and npm, which installs the
# accessibility checker the test injects (axe-core, pinned in
# tests/page/package-lock.json) into tests/page/node_modules.
# Quiet and quick when all is present; scripts/test.sh runs it first.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config git
          libsdl2-dev libasound2-dev libsndfile1-dev libncurses-dev
          libliquid-dev libebur128-dev
          libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev time tmux
          clang libclang-rt-14-dev clang-format
          pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse
          wireplumber
          python3 python3-mido midicsv librsvg2-bin valgrind
          dpkg-dev lintian man-db qemu-system-x86 busybox-static sox
          libxml2-dev libxml2-utils nlohmann-json3-dev
          chromium chromium-driver python3-selenium python3-numpy tidy)

source "$(dirname "${BASH_SOURCE[0]}")/install_missing.sh"
InstallMissing "${packages[@]}"
# Debian's npm only where no npm is found: a machine whose Node.js came from
# elsewhere has its own, which Debian's package would conflict with.
if ! command -v npm >/dev/null; then
  InstallMissing npm
fi

page_tests="$(dirname "${BASH_SOURCE[0]}")/../tests/page"
if [[ ! -f "$page_tests/node_modules/axe-core/axe.min.js" ]]; then
  npm ci --prefix "$page_tests" --no-audit --no-fund --loglevel=error
fi
