#!/usr/bin/env bash
# Builds the library and runs the whole test suite under Xvfb and a private Wine prefix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
progress_tag=test
. "$root/scripts/lib/progress.sh"
. "$root/scripts/lib/wine_prefix.sh"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

build="$root/build"
# Engine tests each run a Chromium: a few at a time keep a small machine responsive.
cores="$(nproc)"
jobs="${DOZUREZU_TEST_JOBS:-$(( cores < 4 ? cores : 4 ))}"
use_private_wine_prefix
timed "creating the test suite's Wine prefix" create_wine_prefix
step "running the tests ($jobs at a time)"
cd "$build"
# One display and one Wine session for the whole run: the server stays up between test programs
# and the desktop process is started once, before the programs start side by side.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  wineserver -p
  wine "$1" --gtest_list_tests >/dev/null 2>&1
  shift
  ctest --output-on-failure --timeout 300 "$@"
' warmup "$build/tests/unit/api/api_settings_test.exe" -j "$jobs" "$@"
