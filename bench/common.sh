# shellcheck shell=bash
# Shared by the benchmark scripts: where the programs are, and making input frames the way the
# pipeline does (a clip made with ffmpeg, its frames extracted as numbered JPEG files).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVARA_BUILD:-$root/build-bench}

# Builds the programs the benchmarks run (optimised, no tests).
build_for_bench() {
    "$root/scripts/deps.sh" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF \
        -DKELVARA_BUILD_UI=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target kelvara-cli bench_measure bench_imaging bench_decode >&2
}

# start_scratch: a scratch folder in $work, removed when the script ends, which is also the
# private cache of the runs (no work folder of theirs is left elsewhere); cli is the program.
start_scratch() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export XDG_CACHE_HOME="$work/cache"
    # shellcheck disable=SC2034 # for the scripts that source this file
    cli="$build/kelvara-cli"
}

# make_frames FOLDER COUNT WIDTH HEIGHT: COUNT frames of a moving test picture, extracted at 10
# frames a second with the options the program gives the converter.
make_frames() {
    local folder=$1 count=$2 width=$3 height=$4
    mkdir -p "$folder"
    local seconds=$(( (count + 9) / 10 ))
    # Made at the frames' own size, so that every size has the same detail per pixel.
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=30:duration=$seconds" \
        -vf "noise=alls=6:allf=t" -c:v libx264 -preset veryfast -crf 18 "$folder/clip.mp4"
    ffmpeg -v error -y -i "$folder/clip.mp4" -f image2 -r 10 -q:v 2 -s "${width}x${height}" \
        -frames:v "$count" "$folder/output-%d.jpg"
    rm -f "$folder/clip.mp4"
    cat "$folder"/output-*.jpg >/dev/null  # every encoder then reads them from memory
}

# decode_frames FOLDER: every output-K.jpg decoded by Kelvara's reader (libjpeg) into
# output-K.ppm: the pictures Kelvara encodes, given as they are to the other encoders and used
# as the reference of every PSNR (ffmpeg's own JPEG decoding differs at sharp colour edges).
decode_frames() {
    local jpg pairs=()
    for jpg in "$1"/output-*.jpg; do pairs+=("$jpg" "${jpg%.jpg}.ppm"); done
    "$build/bench_decode" "${pairs[@]}"
}

# frame_args FOLDER COUNT: the frame files in order.
frame_args() {
    local k
    for (( k = 1; k <= $2; k++ )); do printf '%s\n' "$1/output-$k.jpg"; done
}

# measure COMMAND...: prints "seconds KiB" of the better of two runs (the first one also warms
# the caches); the command's output is discarded.
measure() {
    local a b
    a=$("$build/bench_measure" "$@" 2>/dev/null | tail -1)
    b=$("$build/bench_measure" "$@" 2>/dev/null | tail -1)
    awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " ");
        if (x[1] + 0 <= y[1] + 0) print a; else print b }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# smaller_clip_sources FOLDER: fills `source` with the four clips of the smaller-file benchmarks,
# as ffmpeg lavfi sources of 640x360 at 10 frames a second: a still camera with moving parts
# (static), text scrolling like a screen recording (screen), a zoom that changes every pixel
# (zoom) and flat cartoon colours from a seeded game of life (cartoon). FOLDER keeps the text.
declare -A source
smaller_clip_sources() {
    seq 1 400 | sed 's/^/  int frame_count = read_frames(list, line_number_/; s/$/);/' >"$1/lines.txt"
    # shellcheck disable=SC2034 # for the scripts that source this file
    source=(
        [static]="testsrc2=size=640x360:rate=10"
        [screen]="color=c=white:s=640x360:r=10,drawtext=textfile=$1/lines.txt:fontcolor=black:fontsize=16:x=10:y=360-t*60:line_spacing=4"
        [zoom]="mandelbrot=size=640x360:rate=10"
        [cartoon]="life=size=160x90:rate=10:mold=10:ratio=0.3:seed=1:death_color=#3050c0:life_color=#f0c020,scale=640:360:flags=neighbor"
    )
}
