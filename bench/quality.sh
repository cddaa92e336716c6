#!/usr/bin/env bash
# The default encoding against gifski on the same decoded frames: five clips of 5 s, 480 px
# wide, 10 frames a second, made here the way the pipeline makes frames (a video, its frames
# extracted as JPEG files at the grab rate, decoded by Kelvara's reader; gifski gets the same
# pictures as PNG files):
#   camera  pan and zoom over a real photograph (python3-skimage's astronaut) with grain
#   still   a still photograph (skimage's coffee) with grain and an object moving over it
#   screen  a screen recording: a line typed, a pause, the text scrolled by a line, again
#   cartoon flat colours and a figure walking across
#   film    a dark film-like scene: gradients, grain, a dark shape passing over a flat sky
# and, named in CLIPS only, harder ones:
#   grain   the camera clip with twice its grain
#   dark    a dark gradient creeping under light grain
#   darkstill a still dark gradient whose light grain the codec renews block by block
#   wave    a brightness wave sliding 3 px a frame under grain
#   greys   a neutral dark gradient from black creeping under very light grain
#   fade    the still photograph with grain fading in from black over 3 s
#   scroll  a web page's text scrolled smoothly, 37 pixels a second
#   window  a video (a pan over the astronaut with grain) playing in a window on a still desktop
#   pattern ffmpeg's test pattern under grain: still colour bars, a rainbow and a ramp
#           scrolling across them, a counter
# For each clip: bytes, PSNR, SSIM and flicker (over the pixels whose source changes by less
# than 3 in every channel from one frame to the next, the mean absolute change of the GIF's
# decoded value) of Kelvara's default encoding and its qualities 100, 70, 50 and 30, of
# --classic, and of gifski 1.7 at its qualities 60 to 100; gifski's PSNR and SSIM at Kelvara's
# bytes, interpolated between its points; CPU time (the default's and gifski-90's the least of
# three runs) and peak memory. Figures are reported, not judged. The photographs come from
# Debian's python3-skimage package (downloaded, not installed); gifski from its npm package,
# into a scratch folder: both for the benchmark only.
# CLIPS="camera film" runs only those; KEEP=folder keeps the frames and GIFs there, and makes
# the pictures of docs/quality/ in KEEP/crops (of the clips it has): 3x crops of frame 31,
# the source, Kelvara's default and gifski at about the same bytes side by side (dark crops
# with their levels stretched four times, the greys' eight, so that banding and trails show).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
[[ -n ${NO_BUILD:-} ]] || build_for_bench
cmake --build "$build" -j "$(nproc)" --target bench_quality_metrics >&2

if [[ -n ${KEEP:-} ]]; then
    work=$KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
export XDG_CACHE_HOME="$work/cache"
command -v npm >/dev/null || { echo "quality.sh needs npm (Node.js) to fetch gifski" >&2; exit 1; }
[[ -x $work/npm/node_modules/gifski/bin/debian/gifski ]] ||
    npm install --silent --no-audit --no-fund --prefix "$work/npm" gifski@1.7 >&2
gifski=$work/npm/node_modules/gifski/bin/debian/gifski
if [[ ! -d $work/photos ]]; then
    (cd "$work" && apt-get download python3-skimage >/dev/null)
    dpkg-deb -x "$work"/python3-skimage_*.deb "$work/skimage"
    mkdir -p "$work/photos"
    cp "$work"/skimage/usr/lib/python3/dist-packages/skimage/data/{astronaut,coffee}.png \
        "$work/photos/"
    rm -rf "$work/skimage" "$work"/python3-skimage_*.deb
fi

frames=50
rate=10
width=480
height=360

# The typed and scrolled text of the screen recording.
lines() {
    local k
    for (( k = 1; k <= 40; k++ )); do
        printf '%3d  for (size_t i = 0; i < frames.size(); ++i) total += Encode(frames[i], %d);\n' \
            "$k" "$k"
    done
}

# The page of the smoothly scrolled screen recording.
page() {
    local k
    for (( k = 1; k <= 80; k++ )); do
        printf '%3d  <div class="item-%d"><a href="/page/%d">Entry number %d of the list</a></div>\n' \
            "$k" "$k" "$k" "$k"
    done
}

# lavfi_clip FILTER CRF: 5 s of ffmpeg's source FILTER as the clip's video, at that quality.
lavfi_clip() {
    ffmpeg -v error -y -f lavfi -i "$1" -t 5 -c:v libx264 -preset veryfast -crf "$2" \
        -pix_fmt yuv420p "$dir/clip.mp4"
}

# pan_clip GRAIN: the pan and zoom over the astronaut, with that much grain, as the clip's video.
pan_clip() {
    local filter="[0:v]scale=1536:1536,zoompan=z='1.15+0.0015*on':x='200+on*3':y='300+on*1.5':d=1:s=${width}x${height}:fps=30,noise=alls=$1:allf=t+u[v]"
    ffmpeg -v error -y -loop 1 -i "$work/photos/astronaut.png" -filter_complex "$filter" \
        -map '[v]' -t 5 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p "$dir/clip.mp4"
}

# make_clip NAME: the clip's video in $work/NAME/clip.mp4.
make_clip() {
    local name=$1 dir=$work/$1 filter
    mkdir -p "$dir"
    case $name in
        camera)
            pan_clip 10 ;;
        still)
            filter="[0:v]scale=${width}:${height},noise=alls=8:allf=t+u[bg];[1:v]format=yuv420p[ball];[bg][ball]overlay=x='20+t*80':y='200+40*sin(t*3)':eval=frame[v]"
            ffmpeg -v error -y -loop 1 -framerate 30 -i "$work/photos/coffee.png" \
                -f lavfi -i "color=c=0xd04020:s=56x56:r=30" -filter_complex "$filter" \
                -map '[v]' -t 5 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p "$dir/clip.mp4" ;;
        screen)
            lines >"$dir/lines.txt"
            # Each second: a line typed in 0.6 s, a pause, then the text scrolled by a line.
            filter="color=c=white:s=${width}x${height}:r=30,drawtext=textfile=$dir/lines.txt:font=monospace:fontsize=13:fontcolor=0x202020:x=8:y='8-18*floor(t)':line_spacing=5[text];color=c=white:s=${width}x18:r=30[cover];[text][cover]overlay=x='8+min(1,mod(t,1)/0.6)*${width}':y='8+18*(floor(t)+19)-18*floor(t)':eval=frame"
            lavfi_clip "$filter" 18 ;;
        cartoon)
            filter="color=c=0x87ceeb:s=${width}x${height}:r=30,drawbox=y=250:h=110:color=0x3cb043:t=fill,drawbox=x=380:y=30:w=60:h=60:color=0xffd700:t=fill[bg];color=c=0xe03030:s=70x90:r=30,drawbox=t=5:color=0x202020[fig];[bg][fig]overlay=x='20+t*70':y='165+10*abs(sin(t*6))':eval=frame"
            lavfi_clip "$filter" 18 ;;
        film)
            filter="gradients=s=${width}x${height}:c0=0x0c0c1c:c1=0x4a3020:x0=0:y0=0:x1=${width}:y1=${height}:speed=0.004:rate=30:seed=1,vignette,noise=alls=4:allf=t+u[bg];color=c=0x101010:s=90x160:r=30[shape];[bg][shape]overlay=x='-90+t*120':y=60:eval=frame"
            lavfi_clip "$filter" 20 ;;
        grain)
            pan_clip 20 ;;
        dark)
            filter="gradients=s=${width}x${height}:c0=0x060610:c1=0x3a2a1c:x0=0:y0=0:x1=${width}:y1=${height}:speed=0.002:rate=30:seed=2,format=yuv420p,noise=alls=7:allf=t+u"
            lavfi_clip "$filter" 20 ;;
        darkstill)
            filter="gradients=s=${width}x${height}:c0=0x08080c:c1=0x302418:x0=0:y0=${height}:x1=${width}:y1=0:speed=0.00001:rate=30:seed=3,format=yuv420p,noise=alls=6:allf=t+u"
            lavfi_clip "$filter" 24 ;;
        greys)
            filter="gradients=s=${width}x${height}:c0=0x000000:c1=0x202020:x0=0:y0=0:x1=${width}:y1=${height}:speed=0.003:rate=30:seed=7,format=yuv420p,noise=alls=2:allf=t+u"
            lavfi_clip "$filter" 18 ;;
        wave)
            filter="color=c=gray:s=${width}x${height}:r=30,geq=lum='128+50*sin((X-90*T)/40)':cb=128:cr=128,noise=alls=6:allf=t+u"
            lavfi_clip "$filter" 20 ;;
        fade)
            ffmpeg -v error -y -loop 1 -framerate 30 -i "$work/photos/coffee.png" \
                -vf "scale=${width}:${height},noise=alls=5:allf=t+u,fade=t=in:st=0:d=3,format=yuv420p" \
                -t 5 -c:v libx264 -preset veryfast -crf 20 "$dir/clip.mp4" ;;
        scroll)
            page >"$dir/lines.txt"
            filter="color=c=0xf8f8f2:s=${width}x${height}:r=30,drawbox=x=0:y=0:w=${width}:h=28:color=0x3b5998:t=fill,drawtext=textfile=$dir/lines.txt:font=sans:fontsize=14:fontcolor=0x333333:x=12:y='40-37*t':line_spacing=6,drawbox=x=0:y=0:w=${width}:h=28:color=0x3b5998:t=fill,drawtext=text='Inbox - Mail':font=sans:fontsize=16:fontcolor=white:x=10:y=6"
            lavfi_clip "$filter" 18 ;;
        pattern)
            lavfi_clip "testsrc=s=${width}x${height}:r=30,noise=alls=6:allf=t+u" 20 ;;
        window)
            filter="[1:v]scale=900:900,zoompan=z='1.2+0.002*on':x='100+on*4':y='200':d=1:s=296x200:fps=30,noise=alls=6:allf=t+u[v];[0:v][v]overlay=x=22:y=38,format=yuv420p[o]"
            ffmpeg -v error -y -f lavfi \
                -i "color=c=0xececec:s=${width}x${height}:r=30,drawbox=x=20:y=20:w=300:h=220:color=0x333333:t=fill,drawtext=text='Video Player - clip.mp4':font=sans:fontsize=12:fontcolor=black:x=340:y=30" \
                -loop 1 -i "$work/photos/astronaut.png" -filter_complex "$filter" -map '[o]' -t 5 \
                -c:v libx264 -preset veryfast -crf 18 "$dir/clip.mp4" ;;
    esac
    ffmpeg -v error -y -i "$dir/clip.mp4" -vf "fps=$rate" -q:v 2 -frames:v "$frames" \
        "$dir/output-%d.jpg"
    decode_frames "$dir"
    local k
    for (( k = 1; k <= frames; k++ )); do
        ffmpeg -v error -y -i "$dir/output-$k.ppm" "$dir/png-$(printf %03d "$k").png"
    done
}

# figures GIF CLIP: "PSNR SSIM FLICKER" of the GIF against the clip's frames.
figures() {
    local ppms=() k
    for (( k = 1; k <= frames; k++ )); do ppms+=("$work/$2/output-$k.ppm"); done
    ffmpeg -v error -i "$1" -vf "fps=$rate" -frames:v "$frames" -f rawvideo -pix_fmt rgb24 - |
        "$build/bench_quality_metrics" "$width" "$height" "${ppms[@]}"
}

declare -A bytes psnr ssim flicker cpu mem
# run CLIP NAME COMMAND... (the command writes $work/out.gif); with tries=N, the command runs N
# times and its least CPU time counts (the two figures the ratio is taken of, on a shared
# machine).
run() {
    local clip=$1 name=$2 key="$1 $2" wall t seconds kib used
    shift 2
    for (( t = 0; t < ${tries:-1}; t++ )); do
        read -r seconds kib used < <("$build/bench_measure" --cpu "$@" | tail -1)
        if (( t == 0 )) || awk -v a="$used" -v b="${cpu["$key"]}" 'BEGIN { exit !(a < b) }'; then
            wall=$seconds mem["$key"]=$kib cpu["$key"]=$used
        fi
    done
    bytes["$key"]=$(stat -c %s "$work/out.gif")
    read -r psnr["$key"] ssim["$key"] flicker["$key"] < <(figures "$work/out.gif" "$clip")
    [[ -z ${KEEP:-} ]] || cp "$work/out.gif" "$work/$clip/$name.gif"
    printf '  %-8s %-12s %9d bytes %7.2f dB  SSIM %.5f  flicker %6.3f  CPU %6.2f s  %6d KiB  (%s s)\n' \
        "$clip" "$name" "${bytes["$key"]}" "${psnr["$key"]}" "${ssim["$key"]}" \
        "${flicker["$key"]}" "${cpu["$key"]}" "${mem["$key"]}" "$wall"
}

# at_bytes CLIP FIELD BYTES: gifski's FIELD (psnr or ssim) at BYTES, interpolated on the log of
# the bytes between its two nearest points; "-" outside its range.
at_bytes() {
    local clip=$1 field=$2 target=$3 q points=""
    for q in 60 70 80 90 100; do
        local key="$clip gifski-$q" value
        [[ $field == psnr ]] && value=${psnr[$key]} || value=${ssim[$key]}
        points+="${bytes[$key]} $value "
    done
    awk -v t="$target" -v p="$points" 'BEGIN {
        n = split(p, a, " "); best = "-";
        for (i = 1; i < n; i += 2) for (j = 1; j < n; j += 2) {
            b1 = a[i]; b2 = a[j];
            if (b1 <= t && t <= b2 && b1 < b2) {
                f = (log(t) - log(b1)) / (log(b2) - log(b1));
                v = a[i + 1] + f * (a[j + 1] - a[i + 1]);
                if (best == "-" || b2 - b1 < span) { best = v; span = b2 - b1 }
            }
        }
        if (best == "-") print "-"; else printf "%.5f\n", best }'
}

echo "== $frames frames of ${width}x${height} at $rate fps, $(nproc) cores; gifski $("$gifski" --version) =="
clips=${CLIPS:-camera still screen cartoon film}
for clip in $clips; do
    [[ -f $work/$clip/png-001.png ]] || make_clip "$clip"
    mapfile -t jpgs < <(frame_args "$work/$clip" "$frames")
    tries=3 run "$clip" default "$build/kelvara-cli" encode -o "$work/out.gif" "${jpgs[@]}"
    for q in 100 70 50 30; do
        run "$clip" "quality-$q" "$build/kelvara-cli" encode --quality "$q" -o "$work/out.gif" \
            "${jpgs[@]}"
    done
    run "$clip" classic "$build/kelvara-cli" encode --classic -o "$work/out.gif" "${jpgs[@]}"
    for q in 60 70 80 90 100; do
        tries=$(( q == 90 ? 3 : 1 )) run "$clip" "gifski-$q" "$gifski" --quiet --fps "$rate" \
            --quality "$q" -o "$work/out.gif" "$work/$clip"/png-*.png
    done
done

echo
echo "== the default against gifski (its PSNR and SSIM at the default's bytes, interpolated) =="
for clip in $clips; do
    d="$clip default" g="$clip gifski-90"
    gp=$(at_bytes "$clip" psnr "${bytes[$d]}")
    gs=$(at_bytes "$clip" ssim "${bytes[$d]}")
    printf '  %-8s bytes %s of gifski-90  PSNR %s (gifski at these bytes %s)  SSIM %s (%s)  flicker %s (gifski-90 %s)  CPU %s of gifski-90  memory %d KiB\n' \
        "$clip" "$(ratio "${bytes[$d]}" "${bytes[$g]}")" "${psnr[$d]}" "$gp" "${ssim[$d]}" "$gs" \
        "${flicker[$d]}" "${flicker[$g]}" "$(ratio "${cpu[$d]}" "${cpu[$g]}")" "${mem[$d]}"
done

[[ -n ${KEEP:-} ]] || exit 0
font=$(fc-list : file | grep -m1 'DejaVuSans\.ttf' | cut -d: -f1)
mkdir -p "$work/crops"
# crop NAME CLIP WIDTH HEIGHT X Y GIFSKI-QUALITY LEVEL%
crop() {
    local name=$1 clip=$2 w=$3 h=$4 x=$5 y=$6 g=gifski-$7 level=$8 i
    [[ -f $work/$clip/default.gif ]] || return 0  # a clip this run did not make
    ffmpeg -v error -y -i "$work/$clip/output-31.ppm" "$work/crops/s.png"
    for i in default "$g"; do
        ffmpeg -v error -y -i "$work/$clip/$i.gif" -vf "fps=$rate,select=eq(n\,30)" -frames:v 1 \
            "$work/crops/$i.png"
    done
    for i in s default "$g"; do
        convert "$work/crops/$i.png" -crop "${w}x${h}+$x+$y" +repage -filter point -resize 300% \
            -level "0%,$level%" "$work/crops/$i-crop.png"
    done
    montage -font "$font" -pointsize 13 -label source "$work/crops/s-crop.png" \
        -label "Kelvara default, $(($(stat -c %s "$work/$clip/default.gif") / 1000)) kB" \
        "$work/crops/default-crop.png" \
        -label "gifski --quality $7, $(($(stat -c %s "$work/$clip/$g.gif") / 1000)) kB" \
        "$work/crops/$g-crop.png" -tile 3x1 -geometry +4+4 "$work/crops/$name.png"
}
crop film-dark film 120 70 10 250 90 25
crop film-edge film 110 60 190 120 90 25
crop camera-face camera 120 60 80 0 90 100
crop still-edge still 120 70 180 150 90 100
crop greys-dark greys 160 80 0 0 90 12
crop pattern-strip pattern 120 70 0 230 90 100
echo "pictures in $work/crops"

