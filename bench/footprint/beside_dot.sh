#!/usr/bin/env bash
# What wispel, wispel --halo and wispel --halo --clicks cost beside the reference dot (a
# solid dot window moved on each motion event, as event-driven highlighters do it), in one
# alternated run: each round measures the four in turn, so whatever else the machine does
# falls on all alike. A private 1920x1080 Xvfb without a compositor, the pointer moved along
# the footprint's figure-eight at 1500 px/s in 8 ms steps (a 125 Hz mouse); each figure is
# the median of the runs with its spread (lowest to highest), in % of one core.
#
#   bench/footprint/beside_dot.sh [--seconds S] [--runs N] [WISPEL]
#
# WISPEL defaults to the Release build (build-release/wispel, built when missing or stale).
# Defaults: 10 s phases, 3 runs (about 5 minutes).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=10
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a value}; shift 2 ;;
        --runs) runs=${2:?--runs needs a value}; shift 2 ;;
        -*) echo "beside_dot.sh: unknown argument '$1'" >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -le 1 ] || { echo "usage: beside_dot.sh [--seconds S] [--runs N] [WISPEL]" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || { echo "beside_dot.sh: --runs wants 1 to 99" >&2; exit 2; }

source scripts/packages.sh
ensure_packages "${WISPEL_TEST_PACKAGES[@]}"
build_driver
driver=build-release/footprint/footprint_driver
dot=build-release/footprint/reference_dot
wispel=$(readlink -f "${1:-build-release/wispel}")
[ -x "$wispel" ] || { echo "beside_dot.sh: '$wispel' is not a program" >&2; exit 2; }

# The configurations in the order each round runs them: a name, the program, its options.
names=("wispel" "--halo" "--halo --clicks" "reference dot")
program() { [ "$1" = "reference dot" ] && echo "$dot" || echo "$wispel"; }
options() { [ "$1" = wispel ] || [ "$1" = "reference dot" ] || echo "$1"; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((run = 1; run <= runs; run++)); do
    for name in "${names[@]}"; do
        echo "beside_dot: $name, run $run of $runs" >&2
        read -r -a opts <<<"$(options "$name")"
        line=$("$driver" measure --wispel "$(program "$name")" --size 1920x1080 \
            --seconds "$seconds" --step-ms 8 --moving-only -- "${opts[@]}")
        echo "${name// /_} $line" >>"$results"
    done
done

# stat NAME FIELD: "median (lowest-highest)" of FIELD over NAME's runs; "net" is the server's
# CPU while moving less the same motion without the program, "total" the program's CPU and
# that.
stat() {
    awk -v c="${1// /_}" -v f="$2" '
        $1 == c {
            delete kv
            for (i = 2; i <= NF; i++) { split($i, p, "="); kv[p[1]] = p[2] }
            net = kv["move_x"] - kv["move_x_alone"]
            v[n++] = f == "net" ? net : f == "total" ? kv["move_wispel"] + net : kv[f]
        }
        END {
            if (n == 0) { print "-"; exit }
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            m = (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
            printf "%.2f (%.2f-%.2f)", m, v[0], v[n - 1]
        }' "$results"
}
median() { stat "$1" "$2" | cut -d' ' -f1; }

echo
echo "Beside the reference dot: median (lowest-highest) of $runs alternated runs, ${seconds} s"
echo "per phase, 1920x1080 without a compositor, 125 Hz motion. \"net\" is the X server's CPU"
echo "while moving less the same motion alone; load: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| | program CPU % | X server net CPU % | total % | wake-ups/s |"
echo "|---|---:|---:|---:|---:|"
for name in "${names[@]}"; do
    echo "| $name | $(stat "$name" move_wispel) | $(stat "$name" net) | $(stat "$name" total) |" \
        "$(stat "$name" move_wakeups) |"
done
echo
added=$(awk -v h="$(median --halo total)" -v w="$(median wispel total)" 'BEGIN { printf "%.2f", h - w }')
echo "--halo adds $added points; the reference dot costs $(median "reference dot" total) in all."
