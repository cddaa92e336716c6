#!/usr/bin/env bash
# Kelvara against the tools a user would pick instead, on the same frames, from one run:
#   - a palette per frame: kelvara-cli encode  vs  ffmpeg palettegen=stats_mode=single +
#     paletteuse=new=1
#   - the fixed palette:   kelvara-cli encode --fixed-palette  vs  ffmpeg's plain GIF encoder
#   - one encoding worker against all of them
# with the time, the file size and the PSNR of each GIF against the source frames; then how
# Kelvara's time grows with the number of frames and with the picture size.
# Figures are ratios within this run: the machines are shared and their speed varies.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# psnr GIF FRAMES_FOLDER COUNT: average PSNR (dB) of the GIF's frames against the frames as
# Kelvara decodes them (output-K.ppm).
psnr() {
    ffmpeg -hide_banner -nostats -i "$1" -framerate 10 -i "$2/output-%d.ppm" -lavfi \
        "[0:v]settb=1/10,setpts=N,format=rgb24[a];[1:v]settb=1/10,setpts=N,format=rgb24[b];[a][b]psnr" \
        -frames:v "$3" -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

# run NAME COMMAND...: measures one encoder writing $out; prints a row and keeps its time.
declare -A seconds
row() {
    local name=$1 gif=$2 frames=$3 count=$4
    shift 4
    local t m
    read -r t m < <(measure "$@")
    seconds[$name]=$t
    printf '  %-34s %7.2f s  %7d KiB peak  %9d bytes  %6s dB\n' "$name" "$t" "$m" \
        "$(stat -c %s "$gif")" "$(psnr "$gif" "$frames" "$count")"
}

echo "== 100 frames of 640x360, $cores cores =="
make_frames "$work/f640" 100 640 360
decode_frames "$work/f640"
mapfile -t frames < <(frame_args "$work/f640" 100)
# ffmpeg gets the same pictures Kelvara decodes from the JPEGs.
ff=(ffmpeg -v error -y -framerate 10 -i "$work/f640/output-%d.ppm")

row "kelvara, palette per frame" "$work/k-own.gif" "$work/f640" 100 \
    "$build/kelvara-cli" encode -o "$work/k-own.gif" "${frames[@]}"
row "ffmpeg palettegen+paletteuse" "$work/f-own.gif" "$work/f640" 100 \
    "${ff[@]}" -lavfi "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" \
    "$work/f-own.gif"
row "kelvara, fixed palette" "$work/k-fixed.gif" "$work/f640" 100 \
    "$build/kelvara-cli" encode --fixed-palette -o "$work/k-fixed.gif" "${frames[@]}"
row "ffmpeg plain GIF encoder" "$work/f-plain.gif" "$work/f640" 100 "${ff[@]}" \
    "$work/f-plain.gif"
row "kelvara, palette per frame, 1 worker" "$work/k-one.gif" "$work/f640" 100 \
    "$build/kelvara-cli" encode --threads 1 -o "$work/k-one.gif" "${frames[@]}"

own=$(ratio "${seconds[kelvara, palette per frame]}" "${seconds[ffmpeg palettegen+paletteuse]}")
fixed=$(ratio "${seconds[kelvara, fixed palette]}" "${seconds[ffmpeg plain GIF encoder]}")
speedup=$(ratio "${seconds[kelvara, palette per frame, 1 worker]}" \
    "${seconds[kelvara, palette per frame]}")
echo
echo "  palette per frame: kelvara / ffmpeg time = $own"
echo "  fixed palette:     kelvara / ffmpeg time = $fixed"
echo "  $cores workers against 1: $speedup times faster"

echo
echo "== kelvara (palette per frame, all workers): time by number of frames, 640x360 =="
make_frames "$work/f640" 200 640 360
base=""
for count in 50 100 200; do
    mapfile -t frames < <(frame_args "$work/f640" "$count")
    read -r t m < <(measure "$build/kelvara-cli" encode -o "$work/n.gif" "${frames[@]}")
    per=$(awk -v t="$t" -v n="$count" 'BEGIN { printf "%.5f", t / n }')
    base=${base:-$per}
    printf '  %3d frames: %6.2f s  %7d KiB peak  time per frame relative to 50 frames: %s\n' \
        "$count" "$t" "$m" "$(ratio "$per" "$base")"
done

echo
echo "== kelvara (palette per frame, all workers): time by picture size, 100 frames =="
base=""
for size in 320x180 640x360 1280x720; do
    w=${size%x*} h=${size#*x}
    make_frames "$work/s$size" 100 "$w" "$h"
    mapfile -t frames < <(frame_args "$work/s$size" 100)
    read -r t m < <(measure "$build/kelvara-cli" encode -o "$work/s.gif" "${frames[@]}")
    per=$(awk -v t="$t" -v p=$((w * h)) 'BEGIN { printf "%.9f", t / p }')
    base=${base:-$per}
    printf '  %9s: %6.2f s  %7d KiB peak  time per pixel relative to 320x180: %s\n' \
        "$size" "$t" "$m" "$(ratio "$per" "$base")"
done
echo
echo "Linear means relative figures within 0.85-1.15."
