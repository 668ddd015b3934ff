#!/usr/bin/env bash
# Installs what is missing, builds, then runs every benchmark under one Xvfb display and one
# fresh Wine prefix and prints one table: each figure, the figure it is compared with in the
# same run, their ratio and the goal. Not a test: it fails only when it cannot run at all.
# A benchmark that fails or overruns its time shows "failed" in its rows; the others still run.
# Every program's own output is kept in build/bench/ (NAME.out).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
progress_tag=bench
. "$root/scripts/lib/progress.sh"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

build="$root/build"
results="$build/bench"
rm -rf "$results"
mkdir -p "$results"

export WINEPREFIX="$(mktemp -d /tmp/dozurezu-wine.XXXXXX)"
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win32
work="$(mktemp -d /tmp/dozurezu-bench.XXXXXX)"
xvfb_pid=

# Everything started here carries this prefix in its environment (Wine, the benchmark programs
# and the Chromium each engine starts): what still runs of it at the end is ended, except this
# script's own process group (its subshells, which end with it).
end_leftovers() {
  local pid ended=0 own_group
  own_group="$(ps -o pgid= -p $$ | tr -d ' ')"
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null ||
      continue
    [ "$(ps -o pgid= -p "$pid" | tr -d ' ')" != "$own_group" ] || continue
    kill -KILL "$pid" 2>/dev/null && ended=$((ended + 1))
  done
  [ "$ended" -eq 0 ] || step "ended $ended processes the benchmarks left behind"
}
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  end_leftovers
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

start_session() {
  # The widest window measured is 1920x1080, with its frame.
  Xvfb -displayfd 3 -screen 0 2000x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [ ! -s "$work/display" ] || break
    sleep 0.1
  done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(head -n1 "$work/display")"
  timeout 300 wineboot -i >/dev/null 2>&1 && timeout 300 wineserver -w &&
    wineserver -p && timeout 120 wine "$build/tests/unit/log/bench_log.exe" 1 1 >/dev/null 2>&1
}
timed "starting Xvfb and a new Wine prefix" start_session

# bench NAME SECONDS COMMAND...: runs one benchmark program in a directory of its own, its output
# to $results/NAME.out and "ok" or why it failed to $results/NAME.status.
bench() {
  local name="$1" seconds="$2" rc=0 dir
  shift 2
  dir="$work/run-$(echo "$name" | tr -c 'a-z0-9\n' '-')"
  mkdir -p "$dir"
  (cd "$dir" && timeout --kill-after=10 "$seconds" "$@") >"$results/$name.out" 2>&1 || rc=$?
  case "$rc" in
    0) echo ok ;;
    124 | 137) echo "failed (over ${seconds} s)" ;;
    *) echo "failed (exit $rc)" ;;
  esac >"$results/$name.status"
  [ "$rc" -eq 0 ] || step "  $name failed; its output: $results/$name.out"
  return 0
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
tests="$build/tests"
floor=(/usr/bin/python3 "$root/tests/bench/cdp_floor.py")
timed "native floor of the channel (Chromium's DevTools pipe on Linux)" \
  bench floor 180 "${floor[@]}" binding 2000
timed "bridge against the bare router, and event 6 (bench_bridge_host)" \
  bench bridge 300 env DZ_E2E_PAGE="$root/tests/e2e/bench_bridge_page.html" \
  "$root/tests/e2e/run_scenario.sh" "$tests/e2e/bench_bridge_host.exe" "$build/src/DoZurEzu.dll" \
  bench none
for size in "800 600" "1280 720" "1920 1080"; do
  set -- $size
  timed "frame rate at $1x$2 (bench_frame_rate)" \
    bench "frames $1x$2" 180 wine "$tests/engine/browser/bench_frame_rate.exe" 5 "$1" "$2"
done
timed "frame rate of a page of random pixels at 1920x1080 (bench_frame_rate)" \
  bench "frames 1920x1080 noise" 180 wine "$tests/engine/browser/bench_frame_rate.exe" 5 1920 1080 \
  noise
timed "a still page against Chromium's own screenshot (bench_still_pixels)" \
  bench still 300 wine "$tests/engine/browser/bench_still_pixels.exe" 5 800 600
for size in "800 600" "1920 1080"; do
  set -- $size
  timed "key press to changed pixels at $1x$2, ours and a native Chromium window (key_latency)" \
    bench "keys $1x$2" 300 /usr/bin/python3 "$root/tests/bench/key_latency.py" "$1" "$2" 60 -- \
    wine "$tests/engine/browser/bench_key_latency.exe" "$1" "$2" 25
  timed "headless Chromium's own picture of a key at $1x$2" \
    bench "native keys $1x$2" 180 "${floor[@]}" key 60 "$1" "$2"
done
timed "handler- and scheme-served pages and bodies (bench_resource_handler)" \
  bench resources 600 wine "$tests/engine/network/bench_resource_handler.exe" 15
timed "creation to first paint (bench_first_paint)" \
  bench paint 300 wine "$tests/engine/browser/bench_first_paint.exe" 5 800 600
timed "native Chromium's first frame of the same page" \
  bench "native paint" 180 "${floor[@]}" paint 5 800 600
flood=(env DZ_E2E_PAGE="$root/tests/e2e/flood_page.html"
  DZ_E2E_FLOODER="$root/tests/e2e/connection_flood.py" DZ_E2E_HOST_TIMEOUT=280
  "$root/tests/e2e/run_scenario.sh" "$tests/e2e/flood_host.exe" "$build/src/DoZurEzu.dll")
timed "the host's memory while a page floods the bridge (flood_host query-flood)" \
  bench "query flood" 300 "${flood[@]}" query-flood "$root/tests/e2e/config-log-info.ini"
timed "the host's threads under 4000 idle connections (flood_host stream-flood)" \
  bench "connection flood" 300 "${flood[@]}" stream-flood "$root/tests/e2e/config-log-debug.ini"
timed "the logger against a bare write and flush (bench_log)" \
  bench log 300 wine "$tests/unit/log/bench_log.exe" 20000 5
timed "a 1,000,000-character URL against block patterns (bench_url_patterns)" \
  bench patterns 300 wine "$tests/unit/client/bench_url_patterns.exe" 5

step "machine load (1, 5, 15 min averages, $(nproc) cores): $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
/usr/bin/python3 "$root/tests/bench/bench_table.py" "$results"
