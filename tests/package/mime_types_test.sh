#!/usr/bin/env bash
# Every video type the desktop entry claims Kelvara opens: a short clip of that type, made by
# the real converter, loads through kelvara-cli probe (the probe the window runs too).
# Run as: mime_types_test.sh KELVARA_CLI FFMPEG DESKTOP_ENTRY
set -euo pipefail
cli=$1
ffmpeg=$2
desktop=$3

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CACHE_HOME=$scratch/cache

# How to make a clip of each type: its file name and the converter's output options.
declare -A recipes=(
    [video/3gpp]="clip.3gp -c:v h263"
    [video/3gpp2]="clip.3g2 -c:v mpeg4"
    [application/vnd.ms-asf]="clip.asf -c:v wmv2"
    [video/x-msvideo]="clip.avi -c:v mpeg4"
    [video/dv]="clip.dv -s 720x576 -r 25 -pix_fmt yuv420p -c:v dvvideo"
    [video/mpeg]="clip.mpg -c:v mpeg2video"
    [video/x-flv]="clip.flv -c:v flv1"
    [video/mp4]="clip.mp4 -c:v libx264 -pix_fmt yuv420p"
    [video/x-matroska]="clip.mkv -c:v mpeg4"
    [video/mp2t]="clip.ts -c:v mpeg2video"
    [video/quicktime]="clip.mov -c:v mpeg4"
    [application/vnd.rn-realmedia]="clip.rm -c:v rv20"
    [video/x-ms-wmv]="clip.wmv -c:v wmv2"
    [video/webm]="clip.webm -c:v libvpx"
    [video/ogg]="clip.ogv -c:v libtheora"
)

types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')
[[ -n $types ]] || { echo "FAIL: $desktop lists no MimeType" >&2; exit 1; }

for type in $types; do
    recipe=${recipes[$type]:-}
    if [[ -z $recipe ]]; then
        fail "$type: no recipe for a clip of this type; add one to check it loads"
        continue
    fi
    read -r name options <<<"$recipe"
    clip=$scratch/$name
    # shellcheck disable=SC2086 # the options are words
    "$ffmpeg" -v error -y -f lavfi -i testsrc2=size=176x144:rate=10:duration=2 $options "$clip"
    size=176x144
    [[ $name == *.dv ]] && size=720x576
    expected="Duration: 00:00:02"$'\n'"Image Size: $size"
    if ! got=$("$cli" probe "$clip" 2>&1) || [[ $got != "$expected" ]]; then
        fail "$type ($name) does not load: $got"
    fi
done
finish "every video type of the desktop entry loads: ${types//$'\n'/ }"
