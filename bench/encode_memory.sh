#!/usr/bin/env bash
# Peak memory of `kelvara-cli encode` for 10 and for 100 frames of 640x360: the encoder streams
# its frames, so both runs should peak within 10% of each other.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_frames "$work/frames" 100 640 360
mapfile -t ten < <(frame_args "$work/frames" 10)
mapfile -t hundred < <(frame_args "$work/frames" 100)

echo "kelvara-cli encode, 640x360 JPEG frames, all cores"
for mode in "" "--fixed-palette"; do
    read -r t10 m10 < <(measure "$build/kelvara-cli" encode ${mode:+"$mode"} -o "$work/out.gif" \
        "${ten[@]}")
    read -r t100 m100 < <(measure "$build/kelvara-cli" encode ${mode:+"$mode"} \
        -o "$work/out.gif" "${hundred[@]}")
    r=$(ratio "$m100" "$m10")
    printf '%-16s 10 frames: %6d KiB, %6.2f s   100 frames: %6d KiB, %6.2f s\n' \
        "${mode:-own palettes}" "$m10" "$t10" "$m100" "$t100"
    printf '%-16s peak memory 100/10 = %s\n' "" "$r"
done
