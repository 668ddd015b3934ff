#!/usr/bin/env bash
# Installs what is missing, builds, and runs the sample host under Wine.
# With a display it opens the sample's window; without one it runs headless under Xvfb, prints
# the event log, saves build/sample-run/sample-screenshot.png and exits by itself.
# Exits non-zero, saying which step failed, when anything goes wrong; never waits for ever.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
progress_tag=run-sample
. "$root/scripts/lib/progress.sh"
. "$root/scripts/lib/wine_prefix.sh"

fail() {
  step "FAILED: $*"
  exit 1
}

"$root/scripts/install-deps.sh" || fail "installing the dependencies"
"$root/scripts/build.sh" || fail "building"

export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
wine_environment
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timed "creating the Wine prefix $WINEPREFIX (first run only)" create_wine_prefix ||
    fail "creating the Wine prefix $WINEPREFIX"
fi

run_dir="$root/build/sample-run"
mkdir -p "$run_dir"
cp "$root/build/src/DoZurEzu.dll" "$root/build/samples/host/sample_host.exe" "$run_dir/"
[ -f "$run_dir/config.ini" ] || cp "$root/samples/host/config.ini" "$run_dir/config.ini"
rm -f "$run_dir/sample-screenshot.png"
cd "$run_dir"

rc=0
if [ -n "${DISPLAY:-}" ]; then
  step "starting the sample host; close its window to end it"
  wine ./sample_host.exe "$@" || rc=$?
else
  step "starting the sample host headless under Xvfb (it ends by itself)"
  # The host has its own deadline; this one is for a host that cannot even start.
  timeout --kill-after=10 180 xvfb-run -a -s "-screen 0 1280x1024x24" \
    wine ./sample_host.exe --headless "$@" || rc=$?
fi
# The prefix's server and its helpers end a few seconds after the last program.
timeout 30 wineserver -w || true

[ "$rc" -ne 124 ] || fail "the sample host did not end within 180 s"
[ "$rc" -eq 0 ] || fail "the sample host exited with $rc (its log: $run_dir/log/dozurezu/DoZurEzu.log)"
if [ -z "${DISPLAY:-}" ]; then
  [ -s sample-screenshot.png ] || fail "no screenshot was saved"
  step "screenshot: $run_dir/sample-screenshot.png"
fi
step "done"
