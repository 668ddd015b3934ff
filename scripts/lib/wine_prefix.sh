# The Wine set-up every script shares. Source it, then:
#   wine_environment          exports what every Wine run here uses (32-bit, quiet, no add-ons)
#   create_wine_prefix        makes $WINEPREFIX and waits until it is ready (bounded): wineboot
#                             returns before a new prefix is ready
#   use_private_wine_prefix   a new prefix in /tmp for this script alone, removed (and its
#                             server ended) when the script exits
wine_environment() {
  export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win32
}

create_wine_prefix() {
  timeout 300 wineboot -i >/dev/null 2>&1 && timeout 300 wineserver -w
}

use_private_wine_prefix() {
  wine_environment
  export WINEPREFIX="$(mktemp -d /tmp/dozurezu-wine.XXXXXX)"
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
}
