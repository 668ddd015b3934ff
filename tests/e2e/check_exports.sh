#!/usr/bin/env bash
# The DLL exports exactly the expected names and imports no runtime DLL of the compiler.
set -eu
dll="$1" expected="$2"
dump="$(i686-w64-mingw32-objdump -p "$dll")"
echo "$dump" | grep -q "file format pei-i386" || { echo "not a PE32 i386 image"; exit 1; }
actual="$(echo "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[ \t]*\[/{print $NF} on&&/^$/{on=0}' | sort)"
if ! diff <(sort "$expected") <(echo "$actual"); then
  echo "export table differs from the expected 65 names"; exit 1
fi
echo "exports: $(echo "$actual" | wc -l) names"
imports="$(echo "$dump" | awk '/DLL Name:/{print tolower($3)}')"
echo "imports: $(echo $imports)"
if echo "$imports" | grep -E -q 'libgcc|libstdc\+\+|libwinpthread|mingw'; then
  echo "imports a compiler runtime DLL"; exit 1
fi
