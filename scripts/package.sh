#!/usr/bin/env bash
# Makes a release from a clean checkout: installs what is missing, builds (nothing when the build
# is up to date, so the DLL is the one the test suite ran), and writes
#   dist/DoZurEzu-<version>-win32.zip and dist/DoZurEzu-<version>-win32-symbols.zip
# (packaging/make_release.sh says what they hold). Refuses a working tree with changes that are
# not committed, and names every tool that is missing with the package that brings it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
progress_tag=package
. "$root/scripts/lib/progress.sh"

fail() {
  step "FAILED: $*"
  exit 1
}

# Tools the release needs beyond the build's own, with the Debian package of each.
missing=()
for pair in git:git zip:zip python3:python3 i686-w64-mingw32-objcopy:binutils-mingw-w64-i686 \
  llvm-dlltool:llvm llvm-ar:llvm dpkg-query:dpkg; do
  tool="${pair%%:*}" package="${pair#*:}"
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool (Debian package $package)")
done
if [ "${#missing[@]}" -gt 0 ]; then
  for tool in "${missing[@]}"; do step "missing tool: $tool"; done
  fail "install the missing tools (./scripts/install-deps.sh installs every one), then run this again"
fi

git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "$root is not a git checkout: a release is made from a commit"
changes="$(git -C "$root" status --porcelain --untracked-files=normal)"
if [ -n "$changes" ]; then
  step "the working tree has changes that are not committed:"
  echo "$changes" | head -20 | sed 's/^/  /' >&2
  [ "$(echo "$changes" | wc -l)" -le 20 ] || step "  ... and $(($(echo "$changes" | wc -l) - 20)) more"
  fail "a release is made from a clean tree only: commit or stash the changes first"
fi

"$root/scripts/install-deps.sh" || fail "installing the dependencies"
"$root/scripts/build.sh" || fail "building"
"$root/packaging/make_release.sh" "$root/build" "$root/dist" || fail "making the archives"
step "done: the archives are in $root/dist"
