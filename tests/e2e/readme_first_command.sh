#!/usr/bin/env bash
# Runs the README's first command as a new user would: from the checkout's root, with no display
# and a Wine prefix that does not exist yet. It must end by itself, successfully, having printed
# the sample's event log and saved its screenshot; and it must leave no process behind.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command="$(grep -m1 -E '^    \./scripts/' "$root/README.md" | sed 's/^ *//')"
[ -n "$command" ] || { echo "the README names no command"; exit 1; }
echo "README's first command: $command"

work="$(mktemp -d /tmp/dz-readme.XXXXXX)"
export WINEPREFIX="$work/prefix"
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cd "$root"
rm -rf "$root/build/sample-run/log"
start=$SECONDS
env -u DISPLAY -u WINESERVER timeout --kill-after=10 900 bash -c "$command" >"$work/out.txt" 2>&1
rc=$?
cat "$work/out.txt"
echo "the command took $((SECONDS - start)) s and exited with $rc"

status=0
expect() {
  grep -qE -- "$1" "$work/out.txt" || { echo "missing from its output: $1"; status=1; }
}
[ "$rc" -eq 0 ] || { echo "the README's first command failed"; status=1; }
expect 'browser created'
expect 'event 1 of browser 1: .*"http_status_code":200,"url":"http://sample.dozurezu.test/index.html"'
expect 'client scheme request from browser 1 \(user value 7\): client://sample/greet, body "from the demo page"'
expect 'event 6 of browser 1: \{"message":"the demo page is running"\}'
expect 'request [0-9]+ \(session 0\): \{"method":"external.ready"'
expect 'cookies of http://sample.dozurezu.test/: visitor=sample-host;'
expect 'saved sample-screenshot.png'
if grep -E '^[0-9:.]+ FAILED' "$work/out.txt"; then status=1; fi

# A host that answers as it should leaves no error line in the library's log.
if grep -s ' ERROR - ' "$root/build/sample-run/log/dozurezu/DoZurEzu.log"; then
  echo "the library logged errors for the demo page"; status=1
fi

shot="$root/build/sample-run/sample-screenshot.png"
if [ -s "$shot" ]; then
  # A real picture of the page, not a blank window: many distinct colours.
  colours="$(identify -format '%k' "$shot" 2>/dev/null || echo 0)"
  echo "screenshot: $shot, $colours colours"
  [ "${colours:-0}" -gt 50 ] || { echo "the screenshot shows no page"; status=1; }
else
  echo "no screenshot at $shot"; status=1
fi

# The crash walk-through of the same sample, in the prefix the first run made.
env -u DISPLAY -u WINESERVER timeout --kill-after=10 300 ./scripts/run-sample.sh --crash >"$work/crash.txt" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { cat "$work/crash.txt"; echo "run-sample.sh --crash failed ($rc)"; status=1; }
for line in 'event 4 of browser 1: \{"status":' 'saved sample-crash.png' \
    'event 1 of browser 1: .*"url":"http://sample.dozurezu.test/index.html"'; do
  grep -qE -- "$line" "$work/crash.txt" || { echo "missing from the crash run: $line"; status=1; }
done

left="$(ps -eo stat=,args= | awk '$1 !~ /^Z/' | grep -F -e "$work" -e "build/sample-run" | grep -v -e grep -e readme_first_command || true)"
[ -z "$left" ] || { echo "processes left behind:"; echo "$left"; status=1; }
exit "$status"
