#!/usr/bin/env bash
# Runs the sample host as the release archive ships it (bin/sample_host.exe beside
# bin/DoZurEzu.dll, the archive's config.ini) through its headless demo, and checks that it
# loaded the demo page, answered its requests and saved its screenshot.
# usage: run_sample.sh <dist-dir> <version>
set -u
dist="$1" version="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/unpack_release.sh"
unpack_release "$dist" "$version"

DZ_E2E_HOST_TIMEOUT=180 "$root/tests/e2e/run_scenario.sh" "$top/bin/sample_host.exe" \
  "$top/bin/DoZurEzu.dll" --headless "$top/config.ini" | tee "$work/out.txt"
status=${PIPESTATUS[0]}
for line in 'browser created' \
  'event 1 of browser 1: .*"http_status_code":200,"url":"http://sample.dozurezu.test/index.html"' \
  'request [0-9]+ \(session 0\): \{"method":"external.ready"' 'saved sample-screenshot.png'; do
  grep -qE -- "$line" "$work/out.txt" || { echo "CHECK FAIL the sample's output lacks: $line"; status=1; }
done
[ "$status" -ne 0 ] || echo "CHECK ok the archive's sample runs its demo to the end"
exit $status
