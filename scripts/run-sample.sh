#!/usr/bin/env bash
# Builds and runs the sample host. Without a display it runs under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win32
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
run_dir="$root/build/sample-run"
mkdir -p "$run_dir"
cp "$root/build/src/DoZurEzu.dll" "$root/build/samples/host/sample_host.exe" "$run_dir/"
[ -f "$run_dir/config.ini" ] || cp "$root/samples/host/config.ini" "$run_dir/config.ini"
cd "$run_dir"
if [ -n "${DISPLAY:-}" ]; then
  wine ./sample_host.exe "$@"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" wine ./sample_host.exe --headless "$@"
fi
