#!/usr/bin/env bash
# How close kelvara-cli estimate comes to the size convert then writes, and how long it takes
# against the conversion itself, for four kinds of video, each with a palette per frame, with
# the fixed palette, and with both smaller-file levels:
#   static camera  - a still scene with sensor noise
#   full motion    - a zoom that changes every pixel of every frame
#   screen         - flat colours, sharp edges and a moving counter
#   cartoon        - flat shapes that move and change
# Each is 8 s of 640x360, converted from 1.5 s to 7.3 s at 10 frames a second, at 480x270.
# Figures are ratios within this run: the machines are shared and their speed varies.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

start_scratch

declare -A sources=(
    [static]="smptehdbars=s=640x360:r=25,noise=alls=12:allf=t"
    [motion]="mandelbrot=s=640x360:r=25"
    [screen]="testsrc=s=640x360:r=25"
    [cartoon]="life=s=320x180:mold=10:r=25:ratio=0.1:death_color=#C83232:life_color=#00ff00,scale=640:360:flags=neighbor"
)
kinds=(static motion screen cartoon)
for kind in "${kinds[@]}"; do
    ffmpeg -v error -y -f lavfi -i "${sources[$kind]}" -t 8 -c:v libx264 -preset veryfast \
        -crf 20 -pix_fmt yuv420p "$work/$kind.mp4"
done

stretch=(--start 00:00:01.5 --end 00:00:07.3 --size 480x270 --grab-fps 10)
worst=0
printf '%-8s %-15s %11s %11s %7s %9s\n' kind palette estimated written ratio "time e/c"
for kind in "${kinds[@]}"; do
    for palette in own fixed own+smaller own+lossy; do
        extra=()
        case $palette in
            fixed) extra=(--fixed-palette) ;;
            own+smaller) extra=(--smaller) ;;
            own+lossy) extra=(--smaller=lossy) ;;
        esac
        read -r te _ < <(measure "$cli" estimate "${stretch[@]}" "${extra[@]}" "$work/$kind.mp4")
        estimated=$("$cli" estimate "${stretch[@]}" "${extra[@]}" "$work/$kind.mp4" |
            awk '/^Bytes:/ { print $2 }')
        read -r tc _ < <(measure "$cli" convert "${stretch[@]}" "${extra[@]}" --quiet \
            -o "$work/out.gif" "$work/$kind.mp4")
        written=$(stat -c %s "$work/out.gif")
        r=$(ratio "$estimated" "$written")
        worst=$(awk -v w="$worst" -v r="$r" 'BEGIN { d = r - 1; if (d < 0) d = -d;
            print (d > w ? d : w) }')
        printf '%-8s %-15s %11d %11d %7s %9s\n' "$kind" "$palette" "$estimated" "$written" "$r" \
            "$(ratio "$te" "$tc")"
    done
done
echo "largest error: $(awk -v w="$worst" 'BEGIN { printf "%.1f%%", w * 100 }')"
