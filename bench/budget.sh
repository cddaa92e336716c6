#!/usr/bin/env bash
# What the size budget costs in a whole conversion: kelvara-cli convert --max-size against the
# same conversion without it, on the four clips of bench/smaller.sh made into 10 s videos of
# 640x360 at 10 frames a second, for budgets of 1, 2 and 5 MB: the time against the normal
# conversion, the size chosen and the file's bytes as a share of its budget. Ratios are from
# this one run: the machines are shared and their speed varies.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

start_scratch

smaller_clip_sources "$work"
clips="static screen zoom cartoon"
for clip in $clips; do
    ffmpeg -v error -y -f lavfi -i "${source[$clip]}" -t 10 -c:v libx264 -preset veryfast \
        -crf 18 -pix_fmt yuv420p "$work/$clip.mp4"
done

worst=0
printf '%-8s %6s %-9s %10s %8s %10s\n' clip budget size bytes "of it" "time/normal"
for clip in $clips; do
    read -r tn _ < <(measure "$cli" convert --quiet -o "$work/n.gif" "$work/$clip.mp4")
    for budget in 1 2 5; do
        bytes=$((budget * 1000 * 1000))
        read -r tb _ < <(measure "$cli" convert --quiet --max-size "${budget}M" \
            -o "$work/b.gif" "$work/$clip.mp4")
        rm -f "$work/b.gif"
        made=$("$cli" convert --quiet --max-size "${budget}M" -o "$work/b.gif" \
            "$work/$clip.mp4" 2>&1 | sed -n 's/.*size budget: \([0-9x]*\),.*/\1/p')
        got=$(stat -c %s "$work/b.gif" 2>/dev/null || echo 0)
        r=$(ratio "$tb" "$tn")
        worst=$(awk -v w="$worst" -v r="$r" 'BEGIN { print (r > w ? r : w) }')
        printf '%-8s %5dM %-9s %10d %8s %10s\n' "$clip" "$budget" "$made" "$got" \
            "$(ratio "$got" "$bytes")" "$r"
    done
done
echo "largest cost: ${worst}x a normal conversion"
