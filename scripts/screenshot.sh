#!/usr/bin/env bash
# Takes the screenshots in docs/: the real windows under Xvfb, with a clip loaded through the
# real converter (main-window.png, as the program shows it after "Source video loaded!"), and a
# run of its first seconds: progress-window.png, frame-selection.png and finished.png.
# Builds what it needs in build-screenshot/ (or $1 when given a build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshot"}
"$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -DKELVARA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target kelvara_screenshot

work=$(mktemp -d /tmp/videos-XXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cache"
clip="$work/Holiday at the lake.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=5:duration=83" \
    -pix_fmt yuv420p -c:v mpeg4 -q:v 5 "$clip"

mkdir -p "$root/docs"
# The program's settings and preview go to a cache folder of this run, not the user's.
XDG_CACHE_HOME="$work/cache" xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/kelvara_screenshot" "$clip" "$root/docs" "$work"
echo "Wrote $root/docs/{main-window,progress-window,frame-selection,finished}.png"
