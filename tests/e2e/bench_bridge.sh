#!/usr/bin/env bash
# The script bridge beside the native floor of its channel, measured in one run; not a test.
#
# usage: tests/e2e/bench_bridge.sh [rounds] [trace]
#   Builds nothing: run ./scripts/build.sh first. Each round runs tests/bench/cdp_floor.py
#   (Chromium's DevTools binding round trip, natively, without Wine or the library) and
#   bench_bridge_host.exe
#   (the whole bridge and the engine's bare router under Wine), one after the other, so both see
#   the same machine. Prints every round and the medians over all rounds with their ratios
#   against the goals. "trace" runs the host once with DOZUREZU_BRIDGE_TRACE set and prints the
#   engine's and the host's hop times instead (bridge_breakdown.py).
# Uses $WINEPREFIX when set, else a fresh private prefix; starts its own Xvfb. DZ_BENCH_DLL names
# another build's DoZurEzu.dll to measure with the same host and page (to compare two builds).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
rounds="${1:-3}"
mode="${2:-}"
host="$build/tests/e2e/bench_bridge_host.exe"
dll="${DZ_BENCH_DLL:-$build/src/DoZurEzu.dll}"  # another build's DLL, to compare
[ -f "$host" ] && [ -f "$dll" ] || { echo "build first: $host or $dll missing"; exit 1; }

work="$(mktemp -d /tmp/dz-bench.XXXXXX)"
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix="$(mktemp -d /tmp/dz-bench-wine.XXXXXX)"
  export WINEPREFIX="$own_prefix"
fi
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win32
cleanup() {
  if [ -n "$own_prefix" ]; then
    WINEPREFIX="$own_prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$own_prefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "$own_prefix" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
cp "$host" "$dll" "$here/bench_bridge_page.html" "$work/"

run_host() {
  (cd "$work" && timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
    wine ./bench_bridge_host.exe "$1" "file://$work/bench_bridge_page.html")
}

if [ "$mode" = "trace" ]; then
  DOZUREZU_BRIDGE_TRACE='Z:'"${work//\//\\}"'\engine_trace.txt' run_host trace | tee "$work/host.txt"
  python3 "$here/bridge_breakdown.py" "$work/engine_trace.txt" "$work/host_trace.txt" \
    "$(sed -n 's/^sequential bridge \([0-9.]*\) ms.*/\1/p' "$work/host.txt")"
  exit 0
fi

results="$work/results.txt"
: >"$results"
for round in $(seq 1 "$rounds"); do
  floor="$(/usr/bin/python3 "$here/../bench/cdp_floor.py" binding 2000 |
    awk '/^floor one at a time:/ { s = $6 } /^floor in flight:/ { p = $4 }
         /^floor event:/ { e = $4 } END { print s, p, e }')"
  echo "round $round floor: $floor ms (one at a time, in flight per query, event)"
  echo "floor $floor" >>"$results"
  run_host bench | tee "$work/host.txt" |
    grep -E '^(sequential|pipelined|event 6|two thread|three debugger)'
  sed -n 's/^sequential.*bare router \([0-9.]*\) ms, bridge \([0-9.]*\) ms.*/seq \1 \2/p' \
    "$work/host.txt" >>"$results"
  sed -n 's/^pipelined.*bare router \([0-9.]*\) ms, bridge \([0-9.]*\) ms.*/pipe \1 \2/p' \
    "$work/host.txt" >>"$results"
  sed -n 's/^event 6 delay.*median \([0-9.]*\) ms, 90th.*/event \1/p' \
    "$work/host.txt" >>"$results"
  sed -n 's/^two thread hops.*: \([0-9.]*\) ms/hops \1/p' "$work/host.txt" >>"$results"
  sed -n 's/^three debugger lines.*median \([0-9.]*\) ms/lines \1/p' "$work/host.txt" \
    >>"$results"
done

python3 - "$results" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def med(kind, i):
    values = [float(r[i]) for r in rows if r[0] == kind]
    return statistics.median(values) if values else float('nan')
floor_seq, floor_pipe, floor_event = med('floor', 1), med('floor', 2), med('floor', 3)
bare_seq, bridge_seq = med('seq', 1), med('seq', 2)
bare_pipe, bridge_pipe = med('pipe', 1), med('pipe', 2)
event = med('event', 1)
hops, lines = med('hops', 1), med('lines', 1)
def check(ok):
    return 'met' if ok else 'NOT met'
print('medians of %d rounds:' % len([r for r in rows if r[0] == 'floor']))
print('  one at a time: floor %.3f ms, bare router %.3f ms, bridge %.3f ms' %
      (floor_seq, bare_seq, bridge_seq))
print('  in flight:     floor %.3f ms, bare router %.3f ms, bridge %.3f ms per query '
      '(bridge %.0f queries/s)' % (floor_pipe, bare_pipe, bridge_pipe, 1000 / bridge_pipe))
print('  event 6 median delay %.3f ms (the channel alone, natively: %.3f ms)' %
      (event, floor_event))
print('  on their own: two thread hops %.3f ms (on the way of every query and of event 6), '
      'the three debugger lines event 6 writes %.3f ms' % (hops, lines))
print('goals:')
print('  bridge one at a time %.2fx floor (goal <= 1.5x): %s' %
      (bridge_seq / floor_seq, check(bridge_seq <= 1.5 * floor_seq)))
print('  bridge in flight     %.2fx floor (goal <= 2.5x): %s' %
      (bridge_pipe / floor_pipe, check(bridge_pipe <= 2.5 * floor_pipe)))
print('  event 6 median       %.3f ms (goal <= 1 ms): %s' % (event, check(event <= 1.0)))
print('  bridge / bare router %.2fx one at a time, %.2fx in flight (goal <= 1.15x): %s' %
      (bridge_seq / bare_seq, bridge_pipe / bare_pipe,
       check(bridge_seq <= 1.15 * bare_seq and bridge_pipe <= 1.15 * bare_pipe)))
EOF
