#!/usr/bin/env bash
# The soak and load benchmark: runs tests/e2e/soak_host.exe for the given seconds (600 by
# default) under Xvfb and a private Wine prefix, keeps its output in build/soak/soak.log and
# draws the samples into build/soak/soak.png. Build first (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
seconds="${1:-600}"
out="${DZ_SOAK_OUT:-$build/soak}"
mkdir -p "$out"
. "$root/scripts/lib/wine_prefix.sh"
use_private_wine_prefix
create_wine_prefix
export DZ_SOAK_SECONDS="$seconds" DZ_E2E_HOST_TIMEOUT="$((seconds + 200))"
export DZ_E2E_PAGE="$root/tests/e2e/soak_page.html"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/tests/e2e/run_scenario.sh" \
  "$build/tests/e2e/soak_host.exe" "$build/src/DoZurEzu.dll" soak none | tee "$out/soak.log" ||
  status=$?
python3 "$root/scripts/soak_plot.py" "$out/soak.log" "$out/soak.png"
exit "$status"
