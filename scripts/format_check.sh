#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it. With a
# git revision as argument only the files changed since it are checked;
# without one, every tracked C++ file.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# > 0)); then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
unformatted=()
for file in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if ((${#unformatted[@]} > 0)); then
  echo "Not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files checked"
