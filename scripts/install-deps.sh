#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${DOZUREZU_DEPS:-$root/.deps}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
progress_tag=install-deps
. "$root/scripts/lib/progress.sh"

need_pkgs=(
  mingw-w64 g++-mingw-w64-i686-posix cmake make ninja-build clang-format
  xvfb xauth x11-utils imagemagick chromium fonts-noto-cjk fonts-wqy-microhei
  nlohmann-json3-dev libfmt-dev googletest dpkg-dev locales
  python3 python3-pil procps psmisc
  strace  # traces the network calls of Chromium in tests/e2e (network_trace_check.py)
  nodejs  # checks the bridge's page script (tests/unit/bridge/page_script_check.js)
  llvm    # llvm-dlltool makes the import library DoZurEzu.lib
  # The release archives (scripts/package.sh) and their checks: a host built for the MSVC ABI
  # and linked with lld-link, the debug link read by gdb, the DLL's headers read by pefile.
  clang lld zip unzip gdb python3-pefile
  libx11-6 libxtst6  # real key presses and screen reads of tests/bench/key_latency.py
  xdotool  # real X input into the display for the popups' end-to-end checks
)
need_i386=(wine32:i386)
need_any=(wine)

missing=()
for p in "${need_pkgs[@]}" "${need_any[@]}" "${need_i386[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  step "missing Debian packages: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  timed "updating the package lists" $sudo_cmd apt-get update -qq
  timed "installing ${#missing[@]} packages (several minutes on a new machine)" \
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" "${need_any[@]}" "${need_i386[@]}" >/dev/null
fi

# Locales used by the text-conversion tests (code pages 936 and 1252).
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.gbk$'; then
  step "generating the zh_CN.GBK locale"
  grep -q '^zh_CN.GBK GBK' /etc/locale.gen 2>/dev/null || echo 'zh_CN.GBK GBK' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'en_US.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  $sudo_cmd locale-gen >/dev/null
fi

# jsoncpp from Debian's source package, built with the cross toolchain.
jsoncpp_prefix="$deps/jsoncpp"
if [ ! -f "$jsoncpp_prefix/lib/libjsoncpp.a" ]; then
  step "building jsoncpp for i686-w64-mingw32 (once)"
  if ! grep -rqs '^Types: deb deb-src\|^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    cat <<'SRC' | $sudo_cmd tee /etc/apt/sources.list.d/dozurezu-src.sources >/dev/null
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $sudo_cmd apt-get update -qq
  fi
  work="$deps/src"
  rm -rf "$work/jsoncpp"
  mkdir -p "$work/jsoncpp"
  (cd "$work/jsoncpp" && apt-get source -qq --download-only libjsoncpp-dev >/dev/null 2>&1 || apt-get source -qq --download-only jsoncpp >/dev/null)
  (cd "$work/jsoncpp" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  cmake -S "$work/jsoncpp/src" -B "$work/jsoncpp/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$jsoncpp_prefix" \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=OFF \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF >/dev/null
  timed "compiling jsoncpp" cmake --build "$work/jsoncpp/build" >/dev/null
  cmake --install "$work/jsoncpp/build" >/dev/null
fi

# GoogleTest/GoogleMock from Debian's googletest sources, built with the cross toolchain.
gtest_prefix="$deps/googletest"
if [ ! -f "$gtest_prefix/lib/libgmock.a" ]; then
  step "building googletest for i686-w64-mingw32 (once)"
  rm -rf "$deps/src/googletest-build"
  cmake -S /usr/src/googletest -B "$deps/src/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
    -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >/dev/null
  timed "compiling googletest" cmake --build "$deps/src/googletest-build" >/dev/null
  cmake --install "$deps/src/googletest-build" >/dev/null
fi

step "ready"
