#!/usr/bin/env bash
# Runs wispel for a long time on a screen that changes size and says whether it kept
# anything: resident memory, open descriptors, threads, or X resources (windows, pixmaps,
# graphics contexts and every other type the X server holds for its connections).
#
#   bench/soak/soak.sh [--minutes N] [-- WISPEL_OPTIONS...]
#
# Default 60 minutes. wispel runs on a resizable Xephyr nested in a private Xvfb, under XTest
# motion, rests, spells under an invisible cursor and now and then a resize; it is read after
# a warm-up at every size, at 1 minute (the baseline), every 10 minutes and at the end. Prints
# each reading, a table for docs/soak.md and a verdict; exits 1 when the end does not agree
# with the baseline. A quick look: --minutes 0.2 (about 20 s).
set -euo pipefail
cd "$(dirname "$0")/../.."

minutes=60
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes=${2:?--minutes needs a value}; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "soak.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
awk -v m="$minutes" 'BEGIN { exit !(m ~ /^[0-9]+(\.[0-9]+)?$/ && m >= 0.1 && m <= 1440) }' ||
    { echo "soak.sh: --minutes wants a number from 0.1 to 1440" >&2; exit 2; }

source scripts/packages.sh
ensure_packages "${WISPEL_SOAK_PACKAGES[@]}"
build_soak

# The driver kills what it started when it gets a signal, and its children die with it.
driver_pid=
cleanup() {
    if [ -n "$driver_pid" ]; then
        kill "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Every wait of the driver has a deadline of its own; this one bounds the whole run: the time
# asked for, plus the warm-up, the last cycle and a margin.
limit=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 + 300 }')
timeout --kill-after=10 "$limit" build-release/soak/soak_driver --wispel build-release/wispel \
    --minutes "$minutes" -- "${extra[@]}" &
driver_pid=$!
status=0
wait "$driver_pid" || status=$?
driver_pid=
if [ "$status" -eq 124 ]; then
    echo "soak.sh: the soak did not end within $limit s" >&2
fi
exit "$status"
