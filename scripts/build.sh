#!/usr/bin/env bash
# Configures and builds everything (library, tests, sample host) into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
progress_tag=build
. "$root/scripts/lib/progress.sh"
build="$root/build"
# DOZUREZU_BUILD_TYPE=Release gives a build without debug information (a fraction of the disk).
build_type="${DOZUREZU_BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f "$build/build.ninja" ]; then
  timed "configuring build/ for i686-w64-mingw32 ($build_type)" \
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DDOZUREZU_DEPS="${DOZUREZU_DEPS:-$root/.deps}" >/dev/null
fi
# Ninja prints one line per step; a build from scratch takes a few minutes.
timed "building the DLL, the tests and the sample host" cmake --build "$build" -- -k 0
