# Sourced by the top-level scripts: installs the Debian packages they need when missing, and
# builds what they run.

# Packages to build and run wispel.
WISPEL_RUN_PACKAGES=(cmake g++ make pkg-config libx11-dev libxcomposite-dev libxext-dev libxfixes-dev
                     libxi-dev libxrandr-dev libxrender-dev x11-utils)
# And for its demo on a private X server when no display is reachable (Xvfb, XTest to move
# the pointer, zlib for the PNG).
WISPEL_DEMO_PACKAGES=("${WISPEL_RUN_PACKAGES[@]}" xvfb libxtst-dev libxdamage-dev zlib1g-dev)
# And for the soak: a resizable Xephyr nested in the Xvfb, and the X-Resource extension's
# library to read what the server holds for wispel.
WISPEL_SOAK_PACKAGES=("${WISPEL_DEMO_PACKAGES[@]}" xserver-xephyr libxres-dev)
# Packages to build and run every test and benchmark: clang 14 with its sanitizer and fuzzer
# runtimes (not pulled in without recommended packages) and llvm-symbolizer for the fuzzers;
# and to build and check the Debian package, the manual page and the examples (groff,
# desktop-file-validate, systemd-analyze); openbox and picom are the desktop the desktop tests
# run on; the compositor matrix adds every other compositing manager Debian ships (the GL ones
# on Mesa's llvmpipe, each with a private D-Bus session; marco reads its settings' schemas from
# mate-settings-daemon-common) and the window managers that composite nothing; weston's
# headless backend runs the real Xwayland that the Xwayland warning is tested on.
WISPEL_TEST_PACKAGES=("${WISPEL_SOAK_PACKAGES[@]}" i3lock openbox picom
                      xcompmgr xfwm4 kwin-x11 mutter marco mate-settings-daemon-common
                      compiz-core compiz-plugins-default libgl1-mesa-dri dbus dbus-x11
                      i3-wm fluxbox weston xwayland
                      libgtest-dev libgmock-dev libbenchmark-dev clang-format
                      clang-14 libclang-rt-14-dev llvm-14
                      dpkg-dev debhelper lintian groff-base desktop-file-utils systemd)

# ensure_packages NAME...: installs with apt-get those not installed yet (as root, or via sudo).
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_release: the Release program in build-release/, as ./wispel.sh runs it.
build_release() {
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DWISPEL_BUILD_TESTS=OFF \
          -DWISPEL_BUILD_BENCH=OFF >/dev/null
    cmake --build build-release -j "$(nproc)" --target wispel >/dev/null
}

# build_driver: the Release program and, beside it, the driver that runs it on a private X
# server for the demo and the footprint (build-release/footprint/footprint_driver).
build_driver() {
    build_release
    cmake -S bench/footprint -B build-release/footprint -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-release/footprint -j "$(nproc)" >/dev/null
}

# build_soak: the Release program and, beside it, the soak's driver
# (build-release/soak/soak_driver), which shares the footprint driver's parts.
build_soak() {
    build_release
    cmake -S bench/soak -B build-release/soak -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-release/soak -j "$(nproc)" --target soak_driver >/dev/null
}
