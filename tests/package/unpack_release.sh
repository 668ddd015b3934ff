# Sourced by the checks of the release archives. unpack_release <dist-dir> <version> unpacks
# DoZurEzu-<version>-win32.zip into a new folder $work (removed when the script exits) and sets
# $name (the archive's name) and $top (its folder, $work/$name).
unpack_release() {
  name="DoZurEzu-$2-win32"
  work="$(mktemp -d /tmp/dz-package.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
  unzip -q "$1/$name.zip" -d "$work" || { echo "cannot unpack $name.zip"; exit 1; }
  top="$work/$name"
}
