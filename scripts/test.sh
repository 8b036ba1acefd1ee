#!/usr/bin/env bash
# Builds and runs every test: the unit and terminal tests (CTest), the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz
# target for a short while. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${ZORVELIN_FUZZ_SECONDS:-60}

echo "== Unit, terminal and end-to-end tests"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j "$jobs"

if [[ -x fuzz/run && $fuzz_seconds -gt 0 ]]; then
  echo "== Fuzzing, ${fuzz_seconds} s per target"
  fuzz/run "$fuzz_seconds"
fi

echo "== The same tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j "$jobs"
