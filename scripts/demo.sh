#!/usr/bin/env bash
# A picture of wispel without a desktop: starts a private Xvfb, runs wispel on it with the
# given options, moves the pointer along a curve with XTest and writes a PNG of the trail,
# taken while the pointer moves (cropped to the trail, with the cursor drawn in).
#
#   scripts/demo.sh [--out FILE.png] [--compositor] [WISPEL_OPTIONS...]
#                                                             (default: demo/wispel-demo.png)
# --compositor runs picom on the private server first, so the trail is blended.
set -euo pipefail
cd "$(dirname "$0")/.."

out=demo/wispel-demo.png
if [ "${1:-}" = --out ]; then
    out=${2:?--out needs a file name}
    shift 2
fi

compositor=()
if [ "${1:-}" = --compositor ]; then
    compositor=(--compositor)
    shift
fi

source scripts/packages.sh
ensure_packages "${WISPEL_DEMO_PACKAGES[@]}"
[ ${#compositor[@]} -eq 0 ] || ensure_packages picom
build_driver

mkdir -p "$(dirname "$out")"
build-release/footprint/footprint_driver demo --wispel build-release/wispel --out "$out" "${compositor[@]}" -- "$@"
