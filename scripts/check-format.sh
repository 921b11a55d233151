#!/usr/bin/env bash
# Checks that every C++ file of the tree (those git tracks) is formatted as .clang-format says (clang-format 14).
# Usage: scripts/check-format.sh [--fix]   (--fix formats the files in place)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
format="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$format" ]; then
  echo "clang-format not found (Debian package clang-format-14)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.inl')
else  # a copy without git: the same files, build folders left out
  mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
    -o -name '*.cc' -o -name '*.inl' \) -print | sed 's|^\./||' | sort)
fi
if [ "${1:-}" = "--fix" ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! "$format" --dry-run --Werror --style=file "${files[@]}" 2>"$log"; then
  grep -E '^[^ ].*: (error|warning):' "$log" | sed -E 's/:[0-9]+:[0-9]+: .*//' | sort -u | sed 's/^/not formatted: /' >&2
  echo "Run scripts/check-format.sh --fix (or clang-format -i) on the files above." >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files clean"
