#!/usr/bin/env bash
# Measures what wispel costs on a real (private, virtual) X server and prints a table: CPU of
# wispel and of the X server and wispel's wake-ups while the pointer rests, moves and is
# hidden, the latency from a pointer motion at rest to the overlay's next frame (a shape
# change, or under a compositor damage to the ARGB overlay), frames per second while moving,
# and wispel's peak resident memory. A second table does the same under picom, with its CPU
# too, for wispel's ARGB overlay blended ("alpha") and dithered (--no-alpha, "dithered"). Each
# figure is the median of several runs.
#
#   bench/footprint/footprint.sh [--seconds S] [--runs N] [--sizes "WxH ..."]
#                                [--modes "default share-thread clicks halo" | none] [--steps "1 8"]
#                                [--compositor "alpha dithered" | none] [-- WISPEL_OPTIONS...]
#
# Defaults: 10 s phases, 3 runs, sizes 1920x1080 and 7680x2160, both sampling modes, the
# pointer moved in 1 ms steps (a 1000 Hz device) and, at the first size, in 8 ms steps (125
# Hz) too; "clicks" (threaded, with --clicks: ten clicks a second while moving, and the
# latency of a press at rest) and "halo" (threaded, with --halo: the rest keeps the halo shown)
# at the first size and 8 ms steps; and both kinds under picom at the first size in the default
# (threaded) mode (about 36 minutes on 2 cores). A quick look: --seconds 1 --runs 1 --sizes 1920x1080.
set -euo pipefail
script=$(readlink -f "$0")  # --help reads it after the cd below
cd "$(dirname "$0")/../.."

seconds=10
runs=3
sizes="1920x1080 7680x2160"
modes="default share-thread clicks halo"
steps="1 8"
kinds="alpha dithered"
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a value}; shift 2 ;;
        --runs) runs=${2:?--runs needs a value}; shift 2 ;;
        --sizes) sizes=${2:?--sizes needs a value}; shift 2 ;;
        --modes) modes=${2:?--modes needs a value}; shift 2 ;;
        --steps) steps=${2:?--steps needs a value}; shift 2 ;;
        --compositor) kinds=${2:?--compositor needs a value}; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        -h|--help) sed -n '2,16p' "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "footprint.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || { echo "footprint.sh: --runs wants 1 to 99" >&2; exit 2; }
[ "$modes" = none ] && modes=
[ "$kinds" = none ] && kinds=
for m in $modes; do
    [[ "$m" == default || "$m" == share-thread || "$m" == clicks || "$m" == halo ]] ||
        { echo "footprint.sh: --modes takes 'default', 'share-thread', 'clicks' and 'halo', or 'none'" >&2; exit 2; }
done
for t in $steps; do
    [[ "$t" =~ ^[1-9][0-9]?$ ]] || { echo "footprint.sh: --steps takes milliseconds, 1 to 99" >&2; exit 2; }
done
for k in $kinds; do
    [[ "$k" == alpha || "$k" == dithered ]] ||
        { echo "footprint.sh: --compositor takes 'alpha' and 'dithered', or 'none'" >&2; exit 2; }
done
read -r first_size _ <<<"$sizes"
[ -n "$first_size" ] || { echo "footprint.sh: --sizes names no size" >&2; exit 2; }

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

# measure_runs CONFIG SIZE DRIVER_OPTION... [-- WISPEL_OPTION...]: the runs of one
# configuration, each one line of figures in $results after "config=CONFIG".
measure_runs() {
    local config=$1 size=$2 run
    shift 2
    for ((run = 1; run <= runs; run++)); do
        echo "footprint: $config, run $run of $runs" >&2
        "$driver" measure --wispel "$wispel" --size "$size" --seconds "$seconds" "$@" \
            >"$results.line" &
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
}

# argb_runs CONFIG: how many runs of CONFIG drew on wispel's ARGB (32-bit) overlay.
argb_runs() {
    grep -c "^config=${1// /_} .* overlay_depth=32\( \|$\)" "$results" || true
}

started=$(date +%s)
configs=()
# A configuration's first word is its size, with "@Nms" after it for steps other than 1 ms.
for step in $steps; do
    for size in $sizes; do
        # Steps other than 1 ms at the first size only, to keep the run short.
        [ "$step" != 1 ] && [ "$size" != "$first_size" ] && continue
        key=$size
        [ "$step" != 1 ] && key="$size@${step}ms"
        baseline=()  # the server's cost without wispel depends on the size and steps: once
        for mode in $modes; do
            # Clicks and the halo at the first size and one step only: 8 ms when it runs, else
            # the first.
            if [ "$mode" = clicks ] || [ "$mode" = halo ]; then
                [ "$size" != "$first_size" ] && continue
                [[ " $steps " == *" 8 "* && "$step" != 8 ]] && continue
                [[ " $steps " != *" 8 "* && "$step" != "${steps%% *}" ]] && continue
            fi
            config="$key $mode"
            configs+=("$config")
            opts=()
            driver_opts=()
            [ "$mode" = share-thread ] && opts+=(--mouse-share-thread)
            [ "$mode" = clicks ] && opts+=(--clicks) && driver_opts+=(--clicks-per-second 10 --press-latency)
            [ "$mode" = halo ] && opts+=(--halo)
            measure_runs "$config" "$size" --step-ms "$step" "${baseline[@]}" "${driver_opts[@]}" \
                -- "${opts[@]}" "${extra[@]}"
            baseline=(--no-baseline)
        done
    done
done

# Under picom, at one size and in the default mode only, to keep the run short. wispel picks
# its overlay from what it finds, so the kind each run drew on is checked: a column that
# silently measured the other kind would compare nothing.
compositor_configs=()
for kind in $kinds; do
    config="$first_size $kind"
    compositor_configs+=("$config")
    opts=()
    [ "$kind" = dithered ] && opts+=(--no-alpha)
    # Each run measures the server's cost of the motion alone under picom first.
    measure_runs "$config" "$first_size" --compositor -- "${opts[@]}" "${extra[@]}"
    argb=$(argb_runs "$config")
    if [ "$argb" -ne "$runs" ]; then
        echo "footprint: $config: $argb of $runs runs drew on the ARGB overlay" >&2
        exit 1
    fi
done
elapsed=$(($(date +%s) - started))

# median CONFIG FIELD: the median of FIELD over the runs of CONFIG (for a field measured in
# one mode only, over the runs of the same size and steps without a compositor; the runs under
# picom measure their own, which the driver nets out itself).
median() {
    awk -v c="config=${1// /_}" -v s="config=${1%% *}_" -v f="$2" '
        $1 == c || (f == "move_x_alone" && index($1, s) == 1 && $1 !~ /_(alpha|dithered)$/) { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) v[n++] = kv[2] } }
        END {
            if (n == 0) { print "-"; exit }
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
        }' "$results"
}

# net SIZE MODE: the server's CPU while moving less its cost of the motion alone, from the
# medians of each ("-" when either is missing).
net() {
    local moving alone
    moving=$(median "$1 $2" move_x)
    alone=$(median "$1 $2" move_x_alone)
    [ "$moving" = - ] || [ "$alone" = - ] && { echo -; return; }
    awk -v m="$moving" -v a="$alone" 'BEGIN { printf "%.3f", m - a }'
}

row() {  # row LABEL FIELD BUDGET [SCALE]: one row over the configurations in $shown
    local line="| $1 |" c v
    for c in "${shown[@]}"; do
        if [ "$2" = net ]; then
            v=$(net $c)
        else
            v=$(median "$c" "$2")
        fi
        [ -n "${4:-}" ] && [ "$v" != - ] && v=$(awk -v v="$v" -v s="$4" 'BEGIN { printf "%.2f", v / s }')
        line+=" $v |"
    done
    echo "$line $3 |"
}

# Frames per second follow --refresh-rate; without it (or with 0 or less) the display's rate,
# 60 on Xvfb, which reports none.
rate=60
for ((i = 0; i < ${#extra[@]}; i++)); do
    if [ "${extra[i]}" = --refresh-rate ] && [ $((i + 1)) -lt ${#extra[@]} ] &&
        awk -v r="${extra[i + 1]}" 'BEGIN { exit !(r + 0 > 0) }'; then
        rate=${extra[i + 1]}
    fi
done

# table_head: the header and rule lines of a table of the configurations in $shown.
table_head() {
    local header="| |" rule="|---|" c size mode
    for c in "${shown[@]}"; do
        size=${c% *}
        mode=${c#* }
        [ "$mode" = default ] && mode="threaded"
        [ "$mode" = clicks ] && mode="threaded, --clicks"
        [ "$mode" = halo ] && mode="threaded, --halo"
        header+=" $size $mode |"
        rule+="---:|"
    done
    echo "$header budget |"
    echo "$rule---|"
}

# plain_table: the configurations without a compositor, with the budgets of 1920x1080, threaded.
plain_table() {
    shown=("${configs[@]}")
    echo
    table_head
    row "resting: wispel wake-ups per second" rest_wakeups "≤ 1; --halo 0"
    row "resting: wispel + X server CPU %" rest_sum "≤ 0.1"
    row "resting: wispel CPU %" rest_wispel ""
    row "resting: overlay shows something (0 or 1)" rest_shown "--halo 1"
    row "resting: X server CPU %" rest_x ""
    row "moving: wispel CPU %" move_wispel "≤ 1.5; @8ms ≤ 0.8"
    row "moving: X server CPU %" move_x ""
    row "moving, no wispel: X server CPU %" move_x_alone ""
    row "moving: X server net of the motion, CPU %" net "≤ 1.5; @8ms ≤ 0.8"
    row "moving: wispel wake-ups per second" move_wakeups "@8ms ≤ 125 + $rate"
    row "hidden cursor: wispel CPU %" hidden_wispel "≤ 0.2"
    row "hidden cursor: X server CPU %" hidden_x ""
    row "hidden cursor: wispel wake-ups per second" hidden_wakeups ""
    row "latency median, ms" latency_median "≤ 5"
    row "latency 99th percentile, ms" latency_p99 "≤ 10"
    row "frames per second, moving" fps "$rate"
    row "frames per second, hidden cursor" hidden_fps "0"
    row "trail gone after the pointer stops, ms" trail_gone_ms ""
    row "peak resident memory, MiB" peak_rss_kib "≤ 4" 1024
}

# compositor_table: the configurations under picom, with their budgets (1920x1080).
compositor_table() {
    shown=("${compositor_configs[@]}")
    echo
    echo "Under picom (xrender backend, shadows and fading on), threaded: wispel's ARGB overlay,"
    echo "\"alpha\" blended, \"dithered\" with --no-alpha. picom's CPU is read like the X server's;"
    echo "the X server's net share is less its cost of the same motion under picom without wispel."
    echo
    table_head
    row "resting: wispel wake-ups per second" rest_wakeups "≤ 1"
    row "resting: wispel + X server + picom CPU %" rest_total "≤ 0.1"
    row "resting: picom CPU %" rest_picom ""
    row "moving: wispel CPU %" move_wispel ""
    row "moving: X server CPU %" move_x ""
    row "moving: picom CPU %" move_picom ""
    row "moving: wispel + X server + picom CPU %" move_total ""
    row "moving: X server net of the motion CPU %" move_x_net ""
    row "moving: wispel + X server net + picom CPU %" move_net_total "alpha ≤ 10, dithered ≤ 12"
    row "moving: wispel wake-ups per second" move_wakeups ""
    row "hidden cursor: picom CPU %" hidden_picom ""
    row "latency median, ms" latency_median ""
    row "latency 99th percentile, ms" latency_p99 ""
    row "frames per second, moving" fps ""
    row "trail gone after the pointer stops, ms" trail_gone_ms ""
    row "peak resident memory, MiB" peak_rss_kib "≤ 12 (alpha)" 1024
}

echo
echo "wispel footprint: median of $runs runs, ${seconds} s per phase, pointer at 1500 px/s"
echo "in 1 ms steps (\"@8ms\": 8 ms steps) along a figure-eight; CPU in % of one core from the"
echo "kernel's nanosecond count of all threads; wake-ups are context switches of all of"
echo "wispel's threads."
[ ${#configs[@]} -eq 0 ] || plain_table
[ ${#compositor_configs[@]} -eq 0 ] || compositor_table
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo '(version unknown)'; }
servers="Xvfb $(version xvfb)"
[ ${#compositor_configs[@]} -eq 0 ] || servers+=", picom $(version picom)"
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), \
Linux $(uname -r), $servers."
echo "Total time: $((elapsed / 60)) min $((elapsed % 60)) s."

# check LABEL VALUE LOW HIGH: says whether VALUE lies in [LOW, HIGH] (silent for "-").
check() {
    [ "$2" = - ] && return
    local budget="≤ $4"
    [ "$3" != 0 ] && budget="$3 to $4"
    if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v >= lo && v <= hi) }'; then
        echo "  within: $1 $2 (budget $budget)"
    else
        echo "  MISSED: $1 $2 (budget $budget)"
    fi
}

# Budgets (defaults, 1920x1080), then how the server's net share scales with the area.
first="1920x1080 default"
if [[ " ${configs[*]} " == *" $first "* ]]; then
    echo
    echo "Against the budgets (1920x1080, threaded):"
    check "resting wispel wake-ups per second" "$(median "$first" rest_wakeups)" 0 1
    check "resting wispel + X server CPU %" "$(median "$first" rest_sum)" 0 0.1
    check "hidden cursor wispel CPU %" "$(median "$first" hidden_wispel)" 0 0.2
    check "latency median ms" "$(median "$first" latency_median)" 0 5
    check "latency p99 ms" "$(median "$first" latency_p99)" 0 10
    check "moving wispel CPU %" "$(median "$first" move_wispel)" 0 1.5
    check "moving X server net CPU %" "$(net $first)" 0 1.5
    check "frames per second moving (within 5 % of $rate)" "$(median "$first" fps)" \
        "$(awk -v r="$rate" 'BEGIN { print r * 0.95 }')" "$(awk -v r="$rate" 'BEGIN { print r * 1.05 }')"
    check "peak RSS MiB" "$(awk -v v="$(median "$first" peak_rss_kib)" 'BEGIN { printf "%.2f", v / 1024 }')" 0 4
fi
# A 125 Hz device (8 ms steps, 1920x1080): threaded, and inline within 1.5 times that.
slow="1920x1080@8ms default"
if [[ " ${configs[*]} " == *" $slow "* ]]; then
    echo
    echo "Against the budgets at 125 Hz (1920x1080, 8 ms steps):"
    check "threaded moving wispel CPU %" "$(median "$slow" move_wispel)" 0 0.8
    check "threaded moving X server net CPU %" "$(net $slow)" 0 0.8
    check "threaded moving wake-ups per second" "$(median "$slow" move_wakeups)" 0 $((125 + ${rate%.*}))
    if [[ " ${configs[*]} " == *" 1920x1080@8ms share-thread "* ]]; then
        check "share-thread moving wispel CPU %" "$(median "1920x1080@8ms share-thread" move_wispel)" 0 1.2
        check "share-thread moving X server net CPU %" "$(net 1920x1080@8ms share-thread)" 0 1.2
    fi
fi
# Clicks: at rest as without; ten clicks a second while moving cost wispel + the server's net
# share at most 1.5 times the same motion without; a press at rest shows within a frame.
clicked=$(printf '%s\n' "${configs[@]}" | grep ' clicks$' | head -1 || true)
if [ -n "$clicked" ] && [[ " ${configs[*]} " == *" ${clicked% *} default "* ]]; then
    plain="${clicked% *} default"
    echo
    echo "Against the budgets with --clicks (${clicked% *}, threaded):"
    check "resting wispel wake-ups per second" "$(median "$clicked" rest_wakeups)" 0 1
    check "resting wispel + X server CPU %" "$(median "$clicked" rest_sum)" 0 0.1
    both() { awk -v w="$(median "$1" move_wispel)" -v n="$(net $1)" 'BEGIN { printf "%.3f", w + n }'; }
    check "10 clicks/s moving, wispel + X server net CPU %" "$(both "$clicked")" 0 \
        "$(awk -v b="$(both "$plain")" 'BEGIN { printf "%.3f", b * 1.5 }')"
    check "press latency median ms" "$(median "$clicked" latency_median)" 0 \
        "$(awk -v r="$rate" 'BEGIN { printf "%.2f", 1000 / r }')"
fi
# The halo: at rest it stays shown, drawn once, and wispel sleeps with no wake-up at all.
haloed=$(printf '%s\n' "${configs[@]}" | grep ' halo$' | head -1 || true)
if [ -n "$haloed" ]; then
    echo
    echo "Against the budgets with --halo (${haloed% *}, threaded):"
    shown_runs=$(grep -c "^config=${haloed// /_} .* rest_shown=1\( \|$\)" "$results" || true)
    check "runs that showed the halo all through the rest" "$shown_runs" "$runs" "$runs"
    check "resting wispel wake-ups per second" "$(median "$haloed" rest_wakeups)" 0 0
    check "resting shape changes" "$(median "$haloed" rest_shapes)" 0 0
    check "resting wispel + X server CPU %" "$(median "$haloed" rest_sum)" 0 0.1
fi
if [[ " ${configs[*]} " == *" 1920x1080 share-thread "* ]]; then
    echo
    echo "Against the budgets with --mouse-share-thread (1920x1080, 1 ms steps):"
    check "share-thread moving wispel CPU %" "$(median "1920x1080 share-thread" move_wispel)" 0 2.25
    check "share-thread moving X server net CPU %" "$(net 1920x1080 share-thread)" 0 2.25
fi
if [[ " ${configs[*]} " == *" 1920x1080 default "* && " ${configs[*]} " == *" 7680x2160 default "* ]]; then
    small=$(net 1920x1080 default)
    large=$(net 7680x2160 default)
    if [ "$small" != - ] && [ "$large" != - ]; then
        ratio=$(awk -v s="$small" -v l="$large" 'BEGIN { if (s > 0) printf "%.2f", l / s; else print "-" }')
        echo
        echo "X server net of the motion while moving: $small % at 1920x1080, $large % at" \
            "7680x2160 (8x the area): ratio $ratio."
        check "7680x2160 / 1920x1080 net X server ratio" "$ratio" 0 1.25
    fi
fi

# Under picom (1920x1080, threaded): at rest as without it, in both kinds; moving, wispel, the
# server's net share and picom together at most 10 % (blended) and 12 % (dithered).
alpha="1920x1080 alpha"
dithered="1920x1080 dithered"
has() { [[ " ${compositor_configs[*]} " == *" $1 "* ]]; }
if has "$alpha" || has "$dithered"; then
    echo
    echo "Against the budgets under picom (1920x1080, threaded):"
    for c in "$alpha" "$dithered"; do
        has "$c" || continue
        check "${c#* } resting wispel wake-ups per second" "$(median "$c" rest_wakeups)" 0 1
        check "${c#* } resting wispel + X server + picom CPU %" "$(median "$c" rest_total)" 0 0.1
    done
    has "$alpha" && check "alpha moving wispel + X server net + picom CPU %" \
        "$(median "$alpha" move_net_total)" 0 10
    has "$dithered" && check "dithered moving wispel + X server net + picom CPU %" \
        "$(median "$dithered" move_net_total)" 0 12
    if has "$alpha"; then
        check "alpha peak RSS MiB" \
            "$(awk -v v="$(median "$alpha" peak_rss_kib)" 'BEGIN { printf "%.2f", v / 1024 }')" 0 12
    fi
fi
