#!/usr/bin/env bash
# Measures what wispel costs on a real (private, virtual) X server and prints one table:
# CPU of wispel and of the X server while the pointer rests, moves and is hidden, the latency
# from a pointer motion to the overlay's next shape change, frames per second while moving,
# and wispel's peak resident memory. Each figure is the median of several runs.
#
#   bench/footprint/footprint.sh [--seconds S] [--runs N] [--sizes "WxH ..."]
#                                [--modes "default share-thread"] [-- WISPEL_OPTIONS...]
#
# Defaults: 10 s phases, 3 runs, sizes 1920x1080 and 7680x2160, both sampling modes
# (about 10 minutes on 2 cores). A quick look: --seconds 1 --runs 1 --sizes 1920x1080.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=10
runs=3
sizes="1920x1080 7680x2160"
modes="default share-thread"
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a value}; shift 2 ;;
        --runs) runs=${2:?--runs needs a value}; shift 2 ;;
        --sizes) sizes=${2:?--sizes needs a value}; shift 2 ;;
        --modes) modes=${2:?--modes needs a value}; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "footprint.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || { echo "footprint.sh: --runs wants 1 to 99" >&2; exit 2; }
for m in $modes; do
    [[ "$m" == default || "$m" == share-thread ]] ||
        { echo "footprint.sh: --modes takes 'default' and 'share-thread'" >&2; exit 2; }
done

source scripts/packages.sh
ensure_packages "${WISPEL_TEST_PACKAGES[@]}"

# The same Release build that ./wispel.sh runs, and the driver beside it.
build_driver
wispel=build-release/wispel
driver=build-release/footprint/footprint_driver

# The driver kills what it started when it gets a signal, and its children die with it.
driver_pid=
results=$(mktemp)
cleanup() {
    if [ -n "$driver_pid" ]; then
        kill "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
    fi
    rm -f "$results"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

started=$(date +%s)
configs=()
for size in $sizes; do
    baseline=()  # the server's cost without wispel depends on the size only: measured once
    for mode in $modes; do
        config="$size $mode"
        configs+=("$config")
        opts=()
        [ "$mode" = share-thread ] && opts+=(--mouse-share-thread)
        for ((run = 1; run <= runs; run++)); do
            echo "footprint: $config, run $run of $runs" >&2
            "$driver" measure --wispel "$wispel" --size "$size" --seconds "$seconds" \
                "${baseline[@]}" -- "${opts[@]}" "${extra[@]}" >"$results.line" &
            driver_pid=$!
            if ! wait "$driver_pid"; then
                driver_pid=
                echo "footprint: the run failed (see above)" >&2
                exit 1
            fi
            driver_pid=
            echo "config=${config// /_} $(cat "$results.line")" >>"$results"
        done
        rm -f "$results.line"
        baseline=(--no-baseline)
    done
done
elapsed=$(($(date +%s) - started))

# median CONFIG FIELD: the median of FIELD over the runs of CONFIG (for a field measured in
# one mode only, over the runs of the same size).
median() {
    awk -v c="config=${1// /_}" -v s="config=${1%% *}_" -v f="$2" '
        $1 == c || (f == "move_x_alone" && index($1, s) == 1) { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) v[n++] = kv[2] } }
        END {
            if (n == 0) { print "-"; exit }
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
        }' "$results"
}

row() {  # row LABEL FIELD BUDGET [SCALE]
    local line="| $1 |" c v
    for c in "${configs[@]}"; do
        v=$(median "$c" "$2")
        [ -n "${4:-}" ] && [ "$v" != - ] && v=$(awk -v v="$v" -v s="$4" 'BEGIN { printf "%.2f", v / s }')
        line+=" $v |"
    done
    echo "$line $3 |"
}

header="| |"
rule="|---|"
for c in "${configs[@]}"; do
    size=${c% *}
    mode=${c#* }
    [ "$mode" = default ] && mode="threaded"
    header+=" $size $mode |"
    rule+="---:|"
done
echo
echo "wispel footprint: median of $runs runs, ${seconds} s per phase, pointer at 1500 px/s"
echo "in 1 ms steps along a figure-eight; CPU in % of one core."
echo
echo "$header budget |"
echo "$rule---|"
row "resting: wispel CPU %" rest_wispel "≤ 1.5"
row "resting: X server CPU %" rest_x "≤ 1.5"
row "moving: wispel CPU %" move_wispel "≤ 3"
row "moving: X server CPU %" move_x "≤ 3"
row "moving, no wispel: X server CPU %" move_x_alone ""
row "hidden cursor: wispel CPU %" hidden_wispel ""
row "hidden cursor: X server CPU %" hidden_x ""
row "latency median, ms" latency_median "≤ 10"
row "latency 99th percentile, ms" latency_p99 "≤ 20"
row "frames per second, moving" fps "60"
row "frames per second, hidden cursor" hidden_fps "0"
row "trail gone after the pointer stops, ms" trail_gone_ms ""
row "peak resident memory, MiB" peak_rss_kib "≤ 8" 1024
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), \
Linux $(uname -r), Xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null || echo '(version unknown)')."
echo "Total time: $((elapsed / 60)) min $((elapsed % 60)) s."

# Budgets (defaults, 1920x1080) and the area question, said in words.
first="1920x1080 default"
if [[ " ${configs[*]} " == *" 1920x1080 default "* ]]; then
    echo
    echo "Against the budgets (1920x1080, threaded):"
    check() {  # check LABEL FIELD LIMIT [SCALE]
        local v
        v=$(median "$first" "$2")
        [ "$v" = - ] && return
        [ -n "${4:-}" ] && v=$(awk -v v="$v" -v s="$4" 'BEGIN { printf "%.2f", v / s }')
        if awk -v v="$v" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
            echo "  within: $1 $v (budget $3)"
        else
            echo "  MISSED: $1 $v (budget $3)"
        fi
    }
    check "resting wispel CPU %" rest_wispel 1.5
    check "resting X server CPU %" rest_x 1.5
    check "moving wispel CPU %" move_wispel 3
    check "moving X server CPU %" move_x 3
    check "latency median ms" latency_median 10
    check "latency p99 ms" latency_p99 20
    check "peak RSS MiB" peak_rss_kib 8 1024
fi
if [[ " ${configs[*]} " == *" 1920x1080 default "* && " ${configs[*]} " == *" 7680x2160 default "* ]]; then
    small=$(median "1920x1080 default" move_x)
    large=$(median "7680x2160 default" move_x)
    awk -v s="$small" -v l="$large" 'BEGIN {
        printf "X server while moving: %.2f %% at 1920x1080, %.2f %% at 7680x2160 (8x the area): ", s, l
        r = s > 0 ? l / s : 0
        if (r >= 4) v = "it grows about in step with the area"
        else if (r >= 1.25) v = "it grows, though far less than the area"
        else v = "it does not grow with the area"
        printf "%.1fx, so %s.\n", r, v
    }'
fi
