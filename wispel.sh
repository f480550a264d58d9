#!/usr/bin/env bash
# Installs what wispel needs, builds it and starts it on the current display with the given
# options, e.g. ./wispel.sh --color 0xFF0000 --dots
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "${WISPEL_RUN_PACKAGES[@]}"

build_release

if ! xdpyinfo >/dev/null 2>&1; then
    echo "No X display is reachable (DISPLAY='${DISPLAY:-}')." >&2
    # Help needs no display: wispel prints it and succeeds without one.
    if help=$(env -u DISPLAY build-release/wispel "$@" 2>/dev/null </dev/null); then
        printf '%s\n' "$help"
        exit 0
    fi
    echo "Instead, a short demo on a private X server: wispel $*" >&2
    scripts/demo.sh --out demo/wispel-demo.png "$@"
    echo "The picture of the trail is demo/wispel-demo.png."
    exit 0
fi
echo "Starting wispel on ${DISPLAY}; stop it with Ctrl-C (or: pkill -x wispel)."
exec build-release/wispel "$@"
