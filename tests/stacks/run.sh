#!/usr/bin/env bash
# The X stacks of other Debian releases, each in a cached root (scripts/root.sh):
#   run.sh bullseye  builds wispel and its tests with Debian 11's cmake 3.18, GCC 10 and X
#                    libraries, and runs the program tests there on its Xvfb, libX11 1.7.2
#                    and picom 8.
#   run.sh trixie    runs the compositor matrix of the build in build/ (made here, on Debian
#                    12) under Debian 13's window and compositing managers and Xvfb.
#   run.sh roots     only makes (or checks) both roots.
# A suite the mirror no longer serves is skipped with one line saying so, and exit code 2: a
# skip never counts as a pass, and the caller decides whether it blocks anything.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
source scripts/root.sh

# What wispel and its tests need to build and run, from the suite itself.
BULLSEYE_PACKAGES=(cmake g++ make pkg-config libx11-dev libxcomposite-dev libxext-dev
                   libxfixes-dev libxi-dev libxrandr-dev libxrender-dev libxtst-dev
                   libxdamage-dev libxres-dev zlib1g-dev libgtest-dev libgmock-dev
                   libbenchmark-dev ccache
                   xvfb xserver-xephyr x11-utils picom openbox i3lock)
# The libraries the Debian 12 test binaries load, the managers of the matrix as Debian 13
# ships them (the GL ones on Mesa's llvmpipe, each with a private D-Bus session) and ctest to
# run the cases as the normal build does.
TRIXIE_PACKAGES=(libx11-6 libxcomposite1 libxext6 libxfixes3 libxi6 libxrandr2 libxrender1
                 libxtst6 libxdamage1 libxres1 libstdc++6 cmake xvfb x11-utils
                 openbox picom xcompmgr xfwm4 kwin-x11 mutter marco mate-settings-daemon-common
                 compiz-core libgl1-mesa-dri dbus dbus-x11 i3-wm fluxbox)

# picom 12.5's glx backend updates nothing on Debian 13's Xvfb, with no wispel running: a plain
# window repainted blue still reads white, where Debian 12's picom 9.1 glx shows the blue.
TRIXIE_EXCLUDED='PicomGlx'

# ensure NAME SUITE PACKAGES...: the root; or, when the mirror cannot serve the suite, the one
# skip line and exit code 2.
ensure() {
    local why status=0
    why=$(root_ensure "$@" 2>&1) || status=$?
    if [ "$status" -eq 2 ]; then
        echo "SKIPPED: the Debian $2 stage did not run: ${why##*$'\n'}"
        exit 2
    fi
    [ -z "$why" ] || echo "$why"
    [ "$status" -eq 0 ] || exit 1
}

# The normal build of the test command (Debian 12), whose binaries the trixie stage runs.
build_here() {
    [ -f build/CMakeCache.txt ] ||
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWISPEL_WERROR=ON \
              -DWISPEL_REQUIRE_ALL=ON >/dev/null
    cmake --build build -j "$(nproc)" --target wispel overlay_compositor_matrix_tests
}

# The program tests left out on Debian 11, each for a reason outside what is tried there:
# the Xwayland warning needs weston's headless backend with Xwayland, a Wayland stack
# that is not the X stack tried here.
BULLSEYE_EXCLUDED='^Xwayland\.'

stage_bullseye() {
    ensure bullseye bullseye "${BULLSEYE_PACKAGES[@]}"
    local build=$src/build-bullseye
    mkdir -p "$build"
    root_enter bullseye --bind "$src" /bin/bash -euc '
        echo "cmake $(cmake --version | head -n1 | cut -d" " -f3), $(g++ --version | head -n1)"
        # A fresh clone has new file times and may lie elsewhere: ccache, kept in the root and
        # keyed on the sources with their folder left out, compiles only what changed.
        export CCACHE_DIR=/var/cache/ccache CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=1
        cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWISPEL_WERROR=ON \
              -DWISPEL_REQUIRE_ALL=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
        cmake --build "$2" -j "$(nproc)" >/dev/null
        cd "$2"
        ctest -j "$(nproc)" -L "^x$" -LE desktop -E "$3" --output-on-failure
    ' stage "$src" "$build" "$BULLSEYE_EXCLUDED"
}

stage_trixie() {
    ensure trixie trixie "${TRIXIE_PACKAGES[@]}"
    build_here
    root_enter trixie --bind "$src" /bin/bash -euc '
        cd "$1/build"
        ctest -L desktop -E "$2" --output-on-failure
    ' stage "$src" "$TRIXIE_EXCLUDED"
}

case "${1-}" in
    bullseye)
        echo "== Debian 11 (bullseye): build and program tests"
        stage_bullseye
        ;;
    trixie)
        echo "== Debian 13 (trixie): the compositor matrix under its managers"
        stage_trixie
        ;;
    roots)
        ensure bullseye bullseye "${BULLSEYE_PACKAGES[@]}"
        ensure trixie trixie "${TRIXIE_PACKAGES[@]}"
        ;;
    *)
        echo "usage: $0 bullseye|trixie|roots" >&2
        exit 64
        ;;
esac
