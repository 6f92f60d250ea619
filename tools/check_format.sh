#!/usr/bin/env bash
# Fails, naming each file, when a C or C++ file of the tree is not formatted
# to .clang-format. Mend with: clang-format -i $(git ls-files '*.cpp' '*.h' '*.c')
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print)
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}"
  echo "format them with: clang-format -i <file>..."
  exit 1
fi
echo "format: ${#files[@]} files formatted"
