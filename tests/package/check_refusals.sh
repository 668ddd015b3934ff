#!/usr/bin/env bash
# scripts/package.sh refuses what it must not package, says why, and stops before it installs or
# builds anything: a missing tool (named with the package that brings it), a working tree with
# uncommitted changes (listed), a folder that is not a git checkout. Each case runs the script
# in a small checkout of its own.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d /tmp/dz-package-refusals.XXXXXX)"
trap 'rm -rf "$work"' EXIT
status=0

# A checkout holding the script and what it sources, committed.
checkout() {
  local dir="$work/$1"
  mkdir -p "$dir/scripts/lib"
  cp "$root/scripts/package.sh" "$dir/scripts/"
  cp "$root/scripts/lib/progress.sh" "$dir/scripts/lib/"
  git -C "$dir" init -q
  git -C "$dir" add -A
  git -C "$dir" -c user.name=test -c user.email=test@example.invalid commit -q -m checkout
  echo "$dir"
}

# A PATH with every tool the script looks for except |left_out|.
tools_without() {
  local left_out="$1" dir="$work/path-without-$1" tool
  mkdir -p "$dir"
  for tool in dirname git zip python3 i686-w64-mingw32-objcopy llvm-dlltool llvm-ar dpkg-query \
    head sed wc; do
    [ "$tool" = "$left_out" ] || ln -sf "$(command -v "$tool")" "$dir/$tool"
  done
  echo "$dir"
}

# expect <case> <exit code> <output> <text the output must hold>...
expect() {
  local what="$1" rc="$2" out="$3" text ok=1
  shift 3
  [ "$rc" -ne 0 ] || ok=0
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || { ok=0; echo "INFO the output lacks: $text"; }
  done
  # Refused before anything was installed or built.
  if grep -q -e '^install-deps:' -e '^build:' -e 'installing the dependencies' <<<"$out"; then
    ok=0
    echo "INFO it went on to install or build"
  fi
  if [ "$ok" = 1 ]; then
    echo "CHECK ok $what"
  else
    echo "CHECK FAIL $what"; echo "$out" | sed 's/^/  | /'; status=1
  fi
}

clean="$(checkout clean)"
out="$(PATH="$(tools_without zip)" /bin/bash "$clean/scripts/package.sh" 2>&1)"
expect "a missing tool is named with its package" $? "$out" "missing tool: zip (Debian package zip)" \
  "./scripts/install-deps.sh installs every one"
out="$(PATH="$(tools_without llvm-dlltool)" /bin/bash "$clean/scripts/package.sh" 2>&1)"
expect "a missing LLVM tool is named with its package" $? "$out" \
  "missing tool: llvm-dlltool (Debian package llvm)"

untracked="$(checkout untracked)"
echo "not committed" >"$untracked/notes.txt"
out="$(/bin/bash "$untracked/scripts/package.sh" 2>&1)"
expect "a file that is not committed stops the release" $? "$out" "?? notes.txt" \
  "a release is made from a clean tree only"

modified="$(checkout modified)"
echo "# changed" >>"$modified/scripts/lib/progress.sh"
out="$(/bin/bash "$modified/scripts/package.sh" 2>&1)"
expect "a changed file stops the release" $? "$out" "M scripts/lib/progress.sh" \
  "a release is made from a clean tree only"

mkdir -p "$work/plain/scripts/lib"
cp "$root/scripts/package.sh" "$work/plain/scripts/"
cp "$root/scripts/lib/progress.sh" "$work/plain/scripts/lib/"
out="$(GIT_CEILING_DIRECTORIES="$work" /bin/bash "$work/plain/scripts/package.sh" 2>&1)"
expect "a folder that is not a git checkout is refused" $? "$out" "is not a git checkout"
exit $status
