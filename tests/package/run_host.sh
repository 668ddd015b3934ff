#!/usr/bin/env bash
# Builds every_export_host.c against the release archive's include/ and lib/DoZurEzu.lib, as a
# customer's build would, checks that it imports every export of DoZurEzu.dll under its exported
# name, and runs it under Wine beside the archive's bin/DoZurEzu.dll with the archive's
# config.ini, logging switched on.
#   msvc:  clang for the MSVC ABI (no Windows SDK or C runtime: msvc/windows.h, import libraries
#          of kernel32 and user32 made by llvm-dlltool), linked by lld-link with /SAFESEH
#   mingw: MinGW's gcc and linker, without the C runtime
# usage: run_host.sh <msvc|mingw> <dist-dir> <version>
set -u
kind="$1" dist="$2" version="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/unpack_release.sh"
unpack_release "$dist" "$version"
host="$work/every_export_host.exe"
source="$here/every_export_host.c"
warnings=(-Wall -Wextra -Wno-unused-parameter -Werror)

case "$kind" in
  msvc)
    clang --target=i686-pc-windows-msvc -O1 -ffreestanding -fno-builtin "${warnings[@]}" \
      -I"$here/msvc" -I"$top/include" -c "$source" -o "$work/host.obj" || exit 1
    for system in kernel32 user32; do
      llvm-dlltool -m i386 -k -d "$here/msvc/$system.def" -l "$work/$system.lib" || exit 1
    done
    lld-link /nologo /safeseh /nodefaultlib /entry:HostMain /subsystem:console /machine:x86 \
      /out:"$host" "$work/host.obj" "$top/lib/DoZurEzu.lib" "$work/kernel32.lib" \
      "$work/user32.lib" || { echo "lld-link /SAFESEH refused the import library"; exit 1; }
    ;;
  mingw)
    i686-w64-mingw32-gcc -O1 -ffreestanding -fno-builtin "${warnings[@]}" -nostdlib \
      -Wl,-e,_HostMain -Wl,--subsystem,console -I"$top/include" "$source" \
      "$top/lib/DoZurEzu.lib" -lkernel32 -luser32 -o "$host" || exit 1
    ;;
  *)
    echo "usage: $0 <msvc|mingw> <dist-dir> <version>"
    exit 2
    ;;
esac
echo "CHECK ok the host builds and links against lib/DoZurEzu.lib"

# Each export resolves to the DLL's own name for it: the host's import table from DoZurEzu.dll is
# exactly the export table.
imports="$(llvm-readobj --coff-imports "$host" |
  awk '/^ *Name: /{dll=$2} /^ *Symbol: /{ if (tolower(dll) == "dozurezu.dll") print $2 }' | sort)"
if ! diff <(sort "$root/tests/e2e/expected_exports.txt") <(echo "$imports"); then
  echo "CHECK FAIL the host's imports from DoZurEzu.dll are not the 65 exported names"
  exit 1
fi
echo "CHECK ok the host imports all $(echo "$imports" | wc -l) exports by their exported names"

# The archive's config.ini with one key switched on: it must read as a profile file.
tr -d '\r' <"$top/config.ini" | sed 's/^;Level=4$/Level=0/' | sed 's/$/\r/' >"$work/config.ini"
grep -q '^Level=0' "$work/config.ini" || { echo "config.ini has no ;Level=4 line"; exit 1; }

status=0
DZ_E2E_FIRST_LINE="DoZurEzu $version loaded from " \
  "$root/tests/e2e/run_scenario.sh" "$host" "$top/bin/DoZurEzu.dll" browsers "$work/config.ini" \
  "Browser_Shutdown exit" || status=1
"$root/tests/e2e/run_scenario.sh" "$host" "$top/bin/DoZurEzu.dll" subprocess none || status=1
exit $status
