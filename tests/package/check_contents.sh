#!/usr/bin/env bash
# Checks what the release archives hold, without running anything under Wine: every file a user
# needs is there and nothing stray is in bin/ and lib/; the DLL exports exactly the expected
# names and is the build's own, stripped, with its version resource, ASLR and DEP, importing only
# system DLLs; the import library names every export rightly and suits /SAFESEH; gdb finds its debug information through the debug link once the symbols archive
# is unpacked over the main one; config.ini holds every key of the README's configuration table,
# commented out; README.txt names the version; the licences are there; the sample's sources build
# with the command README.txt gives.
# usage: check_contents.sh <dist-dir> <version> <build-dir>
set -u
dist="$1" version="$2" build="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/unpack_release.sh"
unpack_release "$dist" "$version"
status=0
check() {
  if [ "$1" = 0 ]; then echo "CHECK ok $2"; else echo "CHECK FAIL $2"; status=1; fi
}
holds() { # holds <file> <text>: the file contains the text
  grep -qF -- "$2" "$1" 2>/dev/null
}

unzip -q "$dist/$name-symbols.zip" -d "$work/symbols" || { echo "cannot unpack the symbols"; exit 1; }
check "$([ -d "$top" ] && [ "$(ls "$work")" = "$name"$'\n'symbols ]; echo $?)" \
  "the archive unpacks into one folder $name"

missing=""
for file in README.txt config.ini bin/DoZurEzu.dll bin/sample_host.exe lib/DoZurEzu.lib \
  lib/DoZurEzu.def include/DoZurEzu.h docs/bridge.md docs/page-api.md docs/cookies-schemes.md \
  docs/clipboard.md \
  sample/sample_host.c sample/sample.h sample/screenshot.cpp sample/demo_files.h \
  sample/page/index.html licenses/README.txt licenses/gcc-runtime.txt \
  licenses/mingw-w64-runtime.txt licenses/jsoncpp.txt licenses/fmt.txt \
  licenses/nlohmann-json.txt; do
  [ -s "$top/$file" ] || missing="$missing $file"
done
check "$([ -z "$missing" ]; echo $?)" "every file of the release is there${missing:+ (missing:$missing)}"
check "$([ "$(ls "$top/bin" | tr '\n' ' ')" = "DoZurEzu.dll sample_host.exe " ]; echo $?)" \
  "bin/ holds the DLL and the sample, nothing else"
check "$([ "$(ls "$top/lib" | tr '\n' ' ')" = "DoZurEzu.def DoZurEzu.lib " ]; echo $?)" \
  "lib/ holds the import library and the module definition, nothing else"
check "$([ "$(cd "$work/symbols" && find . -type f | sort | tr '\n' ' ')" = \
  "./$name/bin/DoZurEzu.dll.debug ./$name/bin/sample_host.exe.debug " ]; echo $?)" \
  "the symbols archive holds the two .debug files under the same folder"
size="$(stat -c %s "$dist/$name.zip")"
echo "INFO $name.zip: $((size / 1024)) KiB, bin/DoZurEzu.dll: $(($(stat -c %s "$top/bin/DoZurEzu.dll") / 1024)) KiB"
check "$([ "$size" -lt $((16 * 1024 * 1024)) ]; echo $?)" "the archive is a few MB, not the debug build's size"

"$root/tests/e2e/check_exports.sh" "$top/bin/DoZurEzu.dll" "$root/tests/e2e/expected_exports.txt"
check $? "the DLL exports exactly the expected names and no compiler runtime DLL"
/usr/bin/python3 "$here/check_dll.py" "$top/bin/DoZurEzu.dll" \
  "$work/symbols/$name/bin/DoZurEzu.dll.debug" "$build/src/DoZurEzu.dll" "$version" \
  "$here/system_dlls.txt" || status=1

# The import library: one short import member per export, whose symbol is the stdcall name a
# compiler emits and whose import name is the export's (undecorated, or the symbol itself); its
# object members marked safe for /SAFESEH; every member under the DLL's name (MinGW's linker
# orders the import table by member name).
lib="$top/lib/DoZurEzu.lib"
imported="$(llvm-readobj "$lib" | awk '
  /^Format: / { short = ($2 == "COFF-import-file") }
  short && /^Name type: / { type = $3 }
  short && /^Symbol: / && $2 !~ /^__imp_/ {
    name = $2
    if (type == "undecorate") { sub(/^[_@?]/, "", name); sub(/@.*/, "", name) }
    else if (type != "name") name = "(" type ") " name
    print name
  }' | sort)"
check "$(diff <(sort "$root/tests/e2e/expected_exports.txt") <(echo "$imported") >/dev/null; echo $?)" \
  "the import library imports each export under its exported name"
diff <(sort "$root/tests/e2e/expected_exports.txt") <(echo "$imported") | head -5
objects="$(llvm-readobj "$lib" | grep -c '^Format: COFF-i386')"
marked="$(llvm-readobj --symbols "$lib" | grep -A1 'Name: @feat.00' | grep -c 'Value: 1$')"
check "$([ "$objects" -gt 0 ] && [ "$marked" = "$objects" ]; echo $?)" \
  "every object member of the import library is marked safe for /SAFESEH ($marked of $objects)"
check "$(llvm-ar t "$lib" | grep -qvx DoZurEzu.dll; [ $? -ne 0 ]; echo $?)" \
  "every member of the import library carries the DLL's name"

# gdb reads source lines only through the .debug file beside the DLL. A build configured without
# debug information (DOZUREZU_BUILD_TYPE=Release, for development only) has none to find.
cp -r "$work/symbols/$name/." "$top/"
if [ "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")" = Release ]; then
  echo "INFO gdb: not checked, the build has no debug information (CMAKE_BUILD_TYPE=Release)"
else
  lines="$(gdb -batch -nx -ex 'info line Browser_Initialize2' "$top/bin/DoZurEzu.dll" 2>&1 | tail -1)"
  echo "INFO gdb: $lines"
  check "$(echo "$lines" | grep -q '^Line [0-9]* of ".*\.cpp"'; echo $?)" \
    "gdb finds the source line of an export through the debug link"
fi

# config.ini: the README's keys, each commented out under its section; nothing is set.
ini="$top/config.ini"
expected="$(awk -F'|' '/^## Configuration/{on=1;next} /^## /{on=0} on && /^\| `/ {
    s=$2; k=$3; gsub(/[ `]/, "", s); gsub(/[ `]/, "", k); print s "/" k }' "$root/README.md" |
  grep -v '^(' | sort)"
actual="$(tr -d '\r' <"$ini" | awk '/^\[/{s=substr($0,2,length($0)-2)} /^;[A-Za-z_-]+=/{
    k=substr($0,2); sub(/=.*/, "", k); print s "/" k }' | sort)"
check "$([ -n "$expected" ] && [ "$expected" = "$actual" ]; echo $?)" \
  "config.ini has every key of the README's configuration table under its section"
[ "$expected" = "$actual" ] || diff <(echo "$expected") <(echo "$actual")
check "$(tr -d '\r' <"$ini" | grep -qE '^[A-Za-z]'; [ $? -ne 0 ]; echo $?)" \
  "config.ini sets nothing: every key is commented out"
check "$(tr -d '\r' <"$ini" | grep -q '^;Level=4$' && holds "$ini" "; 4: no log"; echo $?)" \
  "config.ini shows a key's default and its meaning"
check "$(LC_ALL=C grep -q -P '[^\x00-\x7F]' "$ini"; [ $? -ne 0 ] && [ "$(grep -c $'\r$' "$ini")" = "$(wc -l <"$ini")" ]; echo $?)" \
  "config.ini is ASCII with Windows line ends"

readme="$top/README.txt"
check "$(holds "$readme" "DoZurEzu $version for 32-bit Windows" && ! grep -q '@[A-Z]*@' "$readme"; echo $?)" \
  "README.txt names the version and has no placeholder left"
for topic in "What to copy next to your program" "What the machine needs" \
  "Using it from C or C++" "Using it from a language that loads the DLL by name" \
  "Where the log goes" "Boolean results are ONE byte"; do
  holds "$readme" "$topic" || { echo "INFO README.txt lacks: $topic"; missing_topic=1; }
done
check "${missing_topic:-0}" "README.txt covers copying, the machine, C/C++, loading by name, the log"
check "$(holds "$top/licenses/gcc-runtime.txt" "GCC RUNTIME LIBRARY EXCEPTION" &&
  holds "$top/licenses/mingw-w64-runtime.txt" "winpthreads" &&
  holds "$top/licenses/jsoncpp.txt" "jsoncpp" && holds "$top/licenses/fmt.txt" "fmt" &&
  holds "$top/licenses/nlohmann-json.txt" "nlohmann"; echo $?)" \
  "the licence files are those of their libraries"

# The sample builds from the archive's sources with README.txt's command.
command="$(tr -d '\r' <"$readme" | grep -m1 -E '^ +i686-w64-mingw32-gcc .* -o sample_host\.exe ' | sed 's/^ *//')"
echo "INFO README.txt's sample command: $command"
(cd "$top/sample" && rm -f sample_host.exe && bash -c "$command" >"$work/sample-build.txt" 2>&1)
check "$([ -n "$command" ] && [ -s "$top/sample/sample_host.exe" ]; echo $?)" \
  "the sample's sources build with README.txt's command"
[ -s "$top/sample/sample_host.exe" ] || cat "$work/sample-build.txt"
exit $status
