#!/usr/bin/env bash
# Formats the project's C and C++ sources in place with the root .clang-format.
#   scripts/format.sh            format every source file
#   scripts/format.sh --check    change nothing; list the files that are not formatted and fail
#   scripts/format.sh FILE...    format (or with --check, check) only these files
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

# One clang-format for everyone: versions differ in their output.
formatter="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$formatter" ]; then
  echo "format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

# Left out on purpose, because they are aligned by hand for their readers:
#   include/DoZurEzu.h         the public header: declarations and their comments in columns
#   src/api/export_boundary.h  the table of exports (an X-macro), one aligned row per export
excluded=(include/DoZurEzu.h src/api/export_boundary.h)

files=()
if [ "$#" -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do
    file="${file#./}"
    skip=0
    for x in "${excluded[@]}"; do [ "$file" = "$x" ] && skip=1; done
    [ "$skip" -eq 0 ] && files+=("$file")
  done < <(find src engine include tests samples docs -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi

if [ "$check" -eq 0 ]; then
  "$formatter" -i --style=file "${files[@]}"
  exit 0
fi
# One run over every file; each difference is reported as "<file>:<line>:<column>: error: ...".
if report="$("$formatter" --dry-run -Werror --style=file "${files[@]}" 2>&1)"; then
  echo "format: ${#files[@]} files match .clang-format"
  exit 0
fi
unformatted="$(printf '%s\n' "$report" | sed -n 's/^\([^: ]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)"
if [ -n "$unformatted" ]; then
  printf 'not formatted: %s\n' $unformatted
else
  printf '%s\n' "$report"
fi
echo "format: files differ from .clang-format; scripts/format.sh formats them in place" >&2
exit 1
