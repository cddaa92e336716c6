#!/usr/bin/env bash
# The whole conversion path, from one run:
#   - a 10 s 1280x720 clip to a 640x360 GIF at 10 frames a second with kelvara-cli convert,
#     against ffmpeg's one-liner with a palette per frame;
#   - a 2 s stretch at 2:55 of a 3-minute clip against the same stretch at 0:00 (the converter
#     seeks to the start instead of decoding up to it).
# Figures are ratios within this run: the machines are shared and their speed varies.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

start_scratch

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=10" \
    -vf "noise=alls=6:allf=t" -c:v libx264 -preset veryfast -crf 20 "$work/hd.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=180" \
    -c:v libx264 -preset ultrafast -crf 23 "$work/long.mp4"

echo "== 10 s of 1280x720 to a 640x360 GIF at 10 frames a second =="
read -r tk mk < <(measure "$cli" convert --size 640x360 --grab-fps 10 --quiet --yes \
    -o "$work/k.gif" "$work/hd.mp4")
read -r tf mf < <(measure ffmpeg -v error -y -i "$work/hd.mp4" -lavfi \
    "fps=10,scale=640:360,split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" \
    "$work/f.gif")
printf '  kelvara-cli convert  %6.2f s  %8d KiB peak  %9d bytes\n' "$tk" "$mk" "$(stat -c %s "$work/k.gif")"
printf '  ffmpeg one-liner     %6.2f s  %8d KiB peak  %9d bytes\n' "$tf" "$mf" "$(stat -c %s "$work/f.gif")"
echo "  ratio Kelvara / ffmpeg: $(ratio "$tk" "$tf")"

echo "== a 2 s stretch of a 3-minute 1280x720 clip =="
read -r t0 _ < <(measure "$cli" convert --start 00:00:00 --end 00:00:02 --size 640x360 \
    --quiet --yes -o "$work/early.gif" "$work/long.mp4")
read -r t1 _ < <(measure "$cli" convert --start 00:02:55 --end 00:02:57 --size 640x360 \
    --quiet --yes -o "$work/late.gif" "$work/long.mp4")
printf '  at 0:00  %6.2f s\n  at 2:55  %6.2f s\n' "$t0" "$t1"
echo "  ratio late / early: $(ratio "$t1" "$t0")"
