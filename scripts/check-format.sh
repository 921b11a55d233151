#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as .clang-format says (clang-format 14, Debian's).
# Usage: scripts/check-format.sh [--fix]   (--fix formats the files in place)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
format="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$format" ]; then
  echo "clang-format not found (Debian package clang-format-14)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.inl')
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
