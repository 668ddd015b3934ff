#!/usr/bin/env bash
# Makes the release archives from a finished build, without building anything:
#   <out>/DoZurEzu-<version>-win32.zip          the DLL (stripped), import library, header, docs,
#                                               config.ini, the sample (built, and its sources),
#                                               the licences, README.txt
#   <out>/DoZurEzu-<version>-win32-symbols.zip  the debug information split off the DLL and the
#                                               sample (GNU debug link), to unpack over the first
# Both unpack into one folder DoZurEzu-<version>-win32. The DLL is the build's own file with its
# debug information moved out: the binary the test suite ran.
# usage: make_release.sh <build-dir> <out-dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
progress_tag=package
. "$root/scripts/lib/progress.sh"

fail() {
  step "FAILED: $*"
  exit 1
}

[ "$#" -eq 2 ] || { echo "usage: $0 <build-dir> <out-dir>" >&2; exit 2; }
build="$(cd "$1" && pwd)" || fail "no build directory $1"
out="$2"
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || fail "$build is not a configured build (no CMakeCache.txt)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")"
[ -n "$version" ] || fail "the build names no project version"
deps="$(sed -n 's/^DOZUREZU_DEPS:PATH=//p' "$cache")"

dll="$build/src/DoZurEzu.dll"
sample="$build/samples/host/sample_host.exe"
for built in "$dll" "$sample" "$build/src/DoZurEzu.lib" "$build/src/DoZurEzu.imports.def" \
  "$build/samples/host/demo_files.h"; do
  [ -f "$built" ] || fail "the build lacks $built: run ./scripts/build.sh"
done

name="DoZurEzu-$version-win32"
commit="$(git -C "$root" describe --always --dirty --abbrev=12 2>/dev/null || echo unknown)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$out/.stage"
rm -rf "$stage" "$out/$name.zip" "$out/$name-symbols.zip"
top="$stage/main/$name"
symbols="$stage/symbols/$name"
mkdir -p "$top"/{bin,lib,include,docs,sample/page,licenses} "$symbols/bin"

# The build's binary with its debug information moved to <name>.debug in the symbols archive;
# the binary keeps a debug link (file name and checksum) to it.
split_debug() {
  local from="$1" file
  file="$(basename "$from")"
  i686-w64-mingw32-objcopy --only-keep-debug "$from" "$symbols/bin/$file.debug"
  (cd "$symbols/bin" &&
    i686-w64-mingw32-objcopy --strip-all --add-gnu-debuglink="$file.debug" "$from" "$top/bin/$file")
}
step "splitting the debug information off DoZurEzu.dll and sample_host.exe"
split_debug "$dll"
split_debug "$sample"

cp "$build/src/DoZurEzu.lib" "$top/lib/"
cp "$build/src/DoZurEzu.imports.def" "$top/lib/DoZurEzu.def"
cp "$root/include/DoZurEzu.h" "$top/include/"

# The documents for users of the DLL and of its page API (ARCHITECTURE.md is the library's own
# map, for its developers).
for doc in "$root"/docs/*.md; do
  [ "$(basename "$doc")" = ARCHITECTURE.md ] || cp "$doc" "$top/docs/"
done
cp -r "$root/docs/examples" "$top/docs/"

# The sample's sources, with the page table the build generates from page/.
cp "$root"/samples/host/*.c "$root"/samples/host/*.cpp "$root"/samples/host/*.h "$top/sample/"
cp "$root"/samples/host/page/* "$top/sample/page/"
cp "$build/samples/host/demo_files.h" "$top/sample/"

python3 "$here/config_ini.py" "$root/README.md" "$version" >"$top/config.ini" ||
  fail "config.ini could not be made from README.md's configuration table"
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" "$here/README.txt" |
  sed 's/$/\r/' >"$top/README.txt"

# Licences of what is linked into the DLL, from the Debian copyright files of the packages that
# supplied it.
# The copyright file of the Debian package that installed |file|.
copyright_of_file() {
  local file="$1" package
  package="$(dpkg -S "$file" 2>/dev/null | head -1 | cut -d: -f1)"
  [ -n "$package" ] || fail "no Debian package owns $file"
  [ -f "/usr/share/doc/$package/copyright" ] || fail "/usr/share/doc/$package/copyright is missing"
  echo "/usr/share/doc/$package/copyright"
}
# licence <file in licenses/> <copyright file> <what it covers> <where the copyright file is from>
licence() {
  cp "$2" "$top/licenses/$1"
  printf '%s: %s\r\n  from %s\r\n' "$1" "$3" "$4" >>"$top/licenses/README.txt"
}
printf 'Libraries built into DoZurEzu.dll, and where their licence texts come from.\r\n\r\n' \
  >"$top/licenses/README.txt"
gcc_runtime="$(copyright_of_file "$(i686-w64-mingw32-g++-posix -print-file-name=libstdc++.a)")"
mingw_runtime="$(copyright_of_file /usr/i686-w64-mingw32/lib/libwinpthread.a)"
fmt="$(copyright_of_file /usr/include/fmt/format.h)"
nlohmann="$(copyright_of_file /usr/include/nlohmann/json.hpp)"
jsoncpp="$deps/src/jsoncpp/src/debian/copyright"
[ -f "$jsoncpp" ] || fail "jsoncpp's copyright file $jsoncpp is missing"
licence gcc-runtime.txt "$gcc_runtime" \
  "libstdc++ and libgcc of GCC (GPL 3 with the GCC Runtime Library Exception)" "$gcc_runtime"
licence mingw-w64-runtime.txt "$mingw_runtime" "the mingw-w64 runtime and winpthreads" \
  "$mingw_runtime"
licence jsoncpp.txt "$jsoncpp" "jsoncpp" "debian/copyright of Debian's jsoncpp source package"
licence fmt.txt "$fmt" "fmt" "$fmt"
licence nlohmann-json.txt "$nlohmann" "nlohmann json" "$nlohmann"

step "writing $name.zip and $name-symbols.zip"
(cd "$stage/main" && zip -q -r -X "$out/$name.zip" "$name")
(cd "$stage/symbols" && zip -q -r -X "$out/$name-symbols.zip" "$name")
rm -rf "$stage"
for archive in "$out/$name.zip" "$out/$name-symbols.zip"; do
  step "$archive: $(($(stat -c %s "$archive") / 1024)) KiB"
done
