#!/usr/bin/env bash
# Runs one Win32 test program under Wine in the suite's private prefix.
set -eu
: "${WINEPREFIX:?run the suite through scripts/test.sh, which prepares a private WINEPREFIX}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Thread checks of the library are on in every test program.
export DOZUREZU_THREAD_CHECKS="${DOZUREZU_THREAD_CHECKS:-1}"
exec wine "$@"
