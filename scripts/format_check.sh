#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it. With a
# git revision as argument only the files changed since it are checked;
# without one, every tracked C++ file.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/setup_tests.sh installs it)" >&2
  exit 1
fi
if (($# > 0)); then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
unformatted=()
for file in "${files[@]}"; do
  # Only a file that clang-format read and found unformatted is listed; a
  # failure of clang-format itself is shown as it is.
  if ! output=$(clang-format --dry-run -Werror "$file" 2>&1); then
    if [[ $output == *"-Wclang-format-violations"* ]]; then
      unformatted+=("$file")
    else
      echo "clang-format failed on $file:" >&2
      echo "$output" >&2
      exit 1
    fi
  fi
done
if ((${#unformatted[@]} > 0)); then
  echo "Not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files checked"
