#!/usr/bin/env bash
# How soon Ctrl-C ends a run, at each stage, as a share of the whole run: kelvara-cli convert
# and encode on a 1080p clip, with and without a size budget, each signalled (SIGINT) at points
# spread over a full run's time. The stage is read off what runs at that moment (a converter
# child: the probe, the samples or the extraction; none: the size choice or the encoding).
# Reports latency / whole run. Ratios are from this one run.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

start_scratch

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=8" \
    -vf "noise=alls=8:allf=t" -c:v libx264 -preset veryfast -crf 20 "$work/clip.mp4"
make_frames "$work/frames" 40 1920 1080
mapfile -t frames < <(frame_args "$work/frames" 40)

now() { date +%s.%N; }

# run_once SECONDS COMMAND...: starts the command, signals it after SECONDS (none when 0) and
# prints "stage latency total": the stage when signalled, the time from the signal to its exit
# and its whole time.
run_once() {
    local after=$1
    shift
    local start pid stage=finished signalled end
    start=$(now)
    "$@" >/dev/null 2>&1 &
    pid=$!
    if [ "$after" != 0 ]; then
        sleep "$after"
        if kill -0 "$pid" 2>/dev/null; then
            if pgrep -P "$pid" >/dev/null; then stage=converter; else stage=encoder; fi
            signalled=$(now)
            kill -INT "$pid" 2>/dev/null || true
        fi
    fi
    wait "$pid" || true
    end=$(now)
    awk -v s="$start" -v g="${signalled:-0}" -v e="$end" -v st="$stage" \
        'BEGIN { printf "%s %.3f %.3f\n", st, (g > 0 ? e - g : 0), e - s }'
}

printf '%-28s %6s %-10s %8s %8s\n' run "at" stage "latency" "share"
worst=0
declare -A runs=(
    ["convert"]="$cli convert --quiet --yes -o $work/c.gif $work/clip.mp4"
    ["convert --max-size 2M"]="$cli convert --quiet --yes --max-size 2M -o $work/c.gif $work/clip.mp4"
    ["encode"]="$cli encode -o $work/e.gif ${frames[*]}"
    ["encode --max-size 2M"]="$cli encode --max-size 2M -o $work/e.gif ${frames[*]}"
)
for name in "convert" "convert --max-size 2M" "encode" "encode --max-size 2M"; do
    read -ra command <<<"${runs[$name]}"
    read -r _ _ whole < <(run_once 0 "${command[@]}")
    for share in 0.02 0.05 0.15 0.3 0.5 0.7 0.9 0.97; do
        at=$(awk -v w="$whole" -v s="$share" 'BEGIN { printf "%.3f", w * s }')
        read -r stage latency _ < <(run_once "$at" "${command[@]}")
        [ "$stage" = finished ] && continue
        r=$(ratio "$latency" "$whole")
        worst=$(awk -v w="$worst" -v r="$r" 'BEGIN { print (r > w ? r : w) }')
        printf '%-28s %5.0f%% %-10s %7.3fs %8s\n' "$name" "$(awk -v s="$share" 'BEGIN { print s * 100 }')" \
            "$stage" "$latency" "$r"
    done
    printf '%-28s whole run %.2fs\n' "$name" "$whole"
done
echo "largest share: $worst"
