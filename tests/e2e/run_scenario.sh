#!/usr/bin/env bash
# Runs one scenario of a host program in a fresh directory beside a copy of the DLL.
# usage: run_scenario.sh <host.exe> <DoZurEzu.dll> <scenario> <config: none|dir|FILE> [log lines...]
# A config FILE is copied as config.ini; "dir" puts a directory there (an unreadable config);
# "nolog" a file where the log directory must go. Every further argument is a text the log file
# must contain. The run fails when a Chromium process of the scenario is left behind or its
# pipe directory remains.
# DZ_E2E_OWN_PREFIX=1 runs the host in a Wine prefix of its own (for scenarios that change the
# user's settings), ended and removed afterwards. DZ_E2E_ARTIFACTS=<dir>: screenshots the host
# saved (*.bmp) are kept there as PNG. DZ_E2E_FIRST_LINE=<text>: the log file's first line must
# contain the text. DZ_E2E_NETWORK_TRACE=1 traces the network calls of the host and of every
# process it starts (strace) and fails when Chromium's reached any host but the loopback
# addresses (network_trace_check.py).
set -u
host="$1" dll="$2" scenario="$3" config="$4"
shift 4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/dz-e2e.XXXXXX)"
trap 'rm -rf "$work"' EXIT
if [ "${DZ_E2E_OWN_PREFIX:-0}" = 1 ]; then
  . "$here/../../scripts/lib/wine_prefix.sh"
  wine_environment
  export WINEPREFIX="$work/prefix"
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  create_wine_prefix || { echo "the scenario's Wine prefix could not be made"; exit 1; }
fi
cp "$host" "$dll" "$work/"
case "$config" in
  none) ;;
  dir) mkdir "$work/config.ini" ;;
  nolog) cp "$here/config-log-debug.ini" "$work/config.ini"; touch "$work/log" ;;
  *) cp "$config" "$work/config.ini" ;;
esac

# A page for the host, loaded from its own directory (Chromium reads it as a Unix file URL).
page_url=()
if [ -n "${DZ_E2E_PAGE:-}" ]; then
  cp "$DZ_E2E_PAGE" "$work/page.html"
  page_url=("file://$work/page.html")
fi

before_dirs="$(ls -d /tmp/dozurezu-* 2>/dev/null | sort)"
cd "$work"
tracer=()
if [ "${DZ_E2E_NETWORK_TRACE:-0}" = 1 ]; then
  command -v strace >/dev/null || { echo "strace is missing (scripts/install-deps.sh installs it)"; exit 1; }
  # Only these calls stop the traced programs; closes tell when a socket's number is free again.
  tracer=(strace -f -qq --seccomp-bpf -xx -s 256 -e trace=network,process,close,dup2,dup3
    -o "$work/network.trace")
fi
timeout "${DZ_E2E_HOST_TIMEOUT:-120}" "${tracer[@]}" "$here/../wine-run.sh" "./$(basename "$host")" "$scenario" "${page_url[@]}"
rc=$?
status=0
[ "$rc" -eq 0 ] || { echo "host exited with $rc"; status=1; }
if [ "${#tracer[@]}" -gt 0 ]; then
  python3 "$here/network_trace_check.py" "$work/network.trace" || status=1
fi

# No Chromium started for this directory may outlive the host.
sleep 0.5
left="$(ps -eo stat=,args= | awk '$1 !~ /^Z/' | grep -F -- "$work" | grep -v -e grep -e run_scenario || true)"
if [ -n "$left" ]; then
  echo "processes left behind:"; echo "$left"; status=1
fi
after_dirs="$(ls -d /tmp/dozurezu-* 2>/dev/null | sort)"
new_dirs="$(comm -13 <(echo "$before_dirs") <(echo "$after_dirs") | grep . || true)"
if [ -n "$new_dirs" ]; then
  # Another test may be running its own engine; only directories that outlive every engine count.
  # A Chromium that has just ended leaves its directory to its launcher for a moment.
  for d in $new_dirs; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ -d "$d" ] || break
      sleep 0.3
    done
    # Its launch line removes it once Chromium has ended: while that line still runs (a loaded
    # machine may keep it a while), the directory is not left behind.
    launcher="$(ps -eo args= | grep -F -- "d=$d;" | grep -v grep || true)"
    if [ -d "$d" ] && [ -z "$launcher" ] && [ -f "$d/pid" ] &&
      ! kill -0 "$(cat "$d/pid" 2>/dev/null)" 2>/dev/null; then
      echo "pipe directory left behind: $d"; status=1
    fi
  done
fi

if [ -n "${DZ_E2E_ARTIFACTS:-}" ]; then
  mkdir -p "$DZ_E2E_ARTIFACTS"
  for shot in "$work"/*.bmp; do
    [ -f "$shot" ] || continue
    name="$DZ_E2E_ARTIFACTS/$(basename "${shot%.bmp}").png"
    convert "$shot" "$name" 2>/dev/null || cp "$shot" "$DZ_E2E_ARTIFACTS/"
    echo "screenshot: $name"
  done
fi

log="$work/log/dozurezu/DoZurEzu.log"
# The log holds whole requests and answers: other users may not read it (the group's bits are
# Wine's mapping of the owner's).
if [ -f "$log" ] && [ $(( 8#$(stat -c %a "$log") & 8#007 )) -ne 0 ]; then
  echo "the log may be read by other users: mode $(stat -c %a "$log")"; status=1
fi
for text in "$@"; do
  if ! grep -qF -- "$text" "$log" 2>/dev/null; then
    echo "log lacks: $text"; status=1
  fi
done
if [ -n "${DZ_E2E_FIRST_LINE:-}" ]; then
  first="$(head -1 "$log" 2>/dev/null)"
  case "$first" in
    *"$DZ_E2E_FIRST_LINE"*) ;;
    *) echo "the log's first line lacks: $DZ_E2E_FIRST_LINE (it is: $first)"; status=1 ;;
  esac
fi
[ "$#" -eq 0 ] || { echo "--- log"; cat "$log" 2>/dev/null | tail -40; }
exit $status
