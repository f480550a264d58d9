#!/usr/bin/env bash
# Measures two wispel binaries side by side: the footprint driver's runs of each configuration
# alternate between them, so that whatever else the machine does falls on both alike, and the
# table gives each figure's median for either binary with its spread (lowest to highest).
#
#   bench/footprint/compare.sh [--seconds S] [--runs N] [--configs "NAME ..."] BEFORE AFTER
#
# BEFORE and AFTER are paths to wispel programs (e.g. a copy of build-release/wispel made
# before a change, and the one after). Configurations: "125hz" and "1000hz" (threaded,
# 1920x1080, the pointer moved in 8 ms and 1 ms steps), "125hz-inline" and "1000hz-inline"
# (the same with --mouse-share-thread), "125hz-halo" and "125hz-halo-clicks" (threaded, 8 ms
# steps, with --halo and with --halo --clicks), "picom", "picom-dithered" and "picom-halo"
# (under picom, 1 ms steps, blended, with --no-alpha and with --halo). Defaults: 10 s phases,
# 3 runs, every configuration. The reference dot beside wispel: beside_dot.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=10
runs=3
configs="125hz 1000hz 125hz-inline 1000hz-inline 125hz-halo 125hz-halo-clicks picom picom-dithered
         picom-halo"
while [ $# -gt 2 ]; do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a value}; shift 2 ;;
        --runs) runs=${2:?--runs needs a value}; shift 2 ;;
        --configs) configs=${2:?--configs needs a value}; shift 2 ;;
        *) echo "compare.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ $# -eq 2 ] || { echo "usage: compare.sh [--seconds S] [--runs N] [--configs \"...\"] BEFORE AFTER" >&2; exit 2; }
before=$(readlink -f "$1")
after=$(readlink -f "$2")
for b in "$before" "$after"; do
    [ -x "$b" ] || { echo "compare.sh: '$b' is not a program" >&2; exit 2; }
done
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || { echo "compare.sh: --runs wants 1 to 99" >&2; exit 2; }

source scripts/packages.sh
ensure_packages "${WISPEL_TEST_PACKAGES[@]}"
build_driver
driver=build-release/footprint/footprint_driver

# driver_args CONFIG: the driver's options for a configuration, then -- and wispel's.
driver_args() {
    case "$1" in
        125hz) echo "--step-ms 8 --" ;;
        1000hz) echo "--step-ms 1 --" ;;
        125hz-inline) echo "--step-ms 8 -- --mouse-share-thread" ;;
        1000hz-inline) echo "--step-ms 1 -- --mouse-share-thread" ;;
        125hz-halo) echo "--step-ms 8 -- --halo" ;;
        125hz-halo-clicks) echo "--step-ms 8 -- --halo --clicks" ;;
        picom) echo "--compositor --" ;;
        picom-dithered) echo "--compositor -- --no-alpha" ;;
        picom-halo) echo "--compositor -- --halo" ;;
        *) echo "compare.sh: unknown configuration '$1'" >&2; return 1 ;;
    esac
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for config in $configs; do
    read -r -a args <<<"$(driver_args "$config")"
    for ((run = 1; run <= runs; run++)); do
        for side in before after; do
            binary=$before
            [ "$side" = after ] && binary=$after
            echo "compare: $config, run $run of $runs, $side" >&2
            line=$("$driver" measure --wispel "$binary" --size 1920x1080 --seconds "$seconds" \
                "${args[@]}")
            echo "$config $side $line" >>"$results"
        done
    done
done

# stat CONFIG SIDE FIELD: "median (lowest-highest)" of FIELD; "net" is the server's CPU while
# moving less its cost of the motion alone, and under picom the driver's own net total.
stat() {
    awk -v c="$1" -v s="$2" -v f="$3" '
        $1 == c && $2 == s {
            delete kv
            for (i = 3; i <= NF; i++) { split($i, p, "="); kv[p[1]] = p[2] }
            if (f == "net") {
                if ("move_net_total" in kv) v[n++] = kv["move_net_total"]
                else if ("move_x_alone" in kv) v[n++] = kv["move_x"] - kv["move_x_alone"]
            } else if (f in kv) v[n++] = kv[f]
        }
        END {
            if (n == 0) { print "-"; exit }
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            m = (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
            printf "%.2f (%.2f-%.2f)", m, v[0], v[n - 1]
        }' "$results"
}

echo
echo "wispel side by side: median (lowest-highest) of $runs alternated runs, ${seconds} s per"
echo "phase, 1920x1080. \"net\" is the X server's CPU while moving less the same motion without"
echo "wispel; under picom, wispel + the server's net share + picom."
echo
echo "| configuration | figure | before | after |"
echo "|---|---|---:|---:|"
for config in $configs; do
    for field in move_wispel net move_wakeups rest_wakeups rest_sum; do
        echo "| $config | $field | $(stat "$config" before "$field") | $(stat "$config" after "$field") |"
    done
done
