#!/usr/bin/env bash
# "Smaller file" and the size budget on four clips of 10 s, 640x360, 10 frames a second:
#   testsrc2 (a still camera with moving parts), scrolling text (a screen recording), a
#   mandelbrot zoom (everything moves), a game of life scaled up (flat cartoon colours).
# For each: Kelvara normal, --smaller, --smaller=lossy and gifski 1.7 at its default quality,
# with the time, the size and the PSNR against the frames every encoder was given (the JPEG
# frames as Kelvara decodes them; gifski gets the same pictures as PNG files). Then
# --max-size budgets of 1, 2 and 5 MB. Ratios are from this one run.
# gifski comes from its npm package, installed here into a scratch folder; it is a benchmark
# tool only, never a dependency of Kelvara.
# CLIPS="static screen" and ENCODERS="lossy gifski" run only those (the ratios need all four
# encoders of a clip); NO_BUDGET=1 leaves the budgets out.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build_for_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v npm >/dev/null || { echo "smaller.sh needs npm (Node.js) to fetch gifski" >&2; exit 1; }
npm install --silent --no-audit --no-fund --prefix "$work/npm" gifski@1.7 >&2
gifski=$work/npm/node_modules/gifski/bin/debian/gifski
"$gifski" --version >&2

smaller_clip_sources "$work"
clips=${CLIPS:-static screen zoom cartoon}
encoders=" ${ENCODERS:-normal lossless lossy gifski} "

# psnr GIF FOLDER: average PSNR (dB) of the GIF's frames against output-K.ppm.
psnr() {
    ffmpeg -hide_banner -nostats -i "$1" -framerate 10 -i "$2/output-%d.ppm" -lavfi \
        "[0:v]settb=1/10,setpts=N,format=rgb24[a];[1:v]settb=1/10,setpts=N,format=rgb24[b];[a][b]psnr" \
        -frames:v 100 -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

declare -A t size db
run() {  # run CLIP NAME GIF COMMAND...
    local clip=$1 name=$2 gif=$3
    shift 3
    [[ $encoders == *" $name "* ]] || return 0
    read -r t["$clip $name"] _ < <(measure "$@")
    size["$clip $name"]=$(stat -c %s "$gif")
    db["$clip $name"]=$(psnr "$gif" "$work/$clip")
    printf '  %-8s %-9s %6.2f s %10d bytes %7s dB\n' "$clip" "$name" "${t["$clip $name"]}" \
        "${size["$clip $name"]}" "${db["$clip $name"]}"
}

echo "== 100 frames of 640x360, $(nproc) cores =="
for clip in $clips; do
    mkdir -p "$work/$clip"
    ffmpeg -v error -f lavfi -i "${source[$clip]}" -t 10 -q:v 2 "$work/$clip/output-%d.jpg"
    decode_frames "$work/$clip"
    for k in $(seq 1 100); do
        ffmpeg -v error -i "$work/$clip/output-$k.ppm" "$work/$clip/png-$(printf %03d "$k").png"
    done
    mapfile -t frames < <(frame_args "$work/$clip" 100)
    run "$clip" normal "$work/n.gif" "$build/kelvara-cli" encode -o "$work/n.gif" "${frames[@]}"
    run "$clip" lossless "$work/s.gif" \
        "$build/kelvara-cli" encode --smaller -o "$work/s.gif" "${frames[@]}"
    run "$clip" lossy "$work/l.gif" \
        "$build/kelvara-cli" encode --smaller=lossy -o "$work/l.gif" "${frames[@]}"
    run "$clip" gifski "$work/g.gif" "$gifski" --quiet --fps 10 -o "$work/g.gif" \
        "$work/$clip"/png-*.png
done

echo
echo "== ratios =="
for clip in $clips; do
    [[ -n ${size["$clip normal"]:-} && -n ${size["$clip lossless"]:-} && -n ${size["$clip lossy"]:-} &&
        -n ${size["$clip gifski"]:-} ]] || continue
    n=${size["$clip normal"]}
    printf '  %-8s lossless/normal %s  lossy/normal %s  lossy/gifski %s  lossy-normal %+.2f dB  gifski/lossy time %s\n' \
        "$clip" "$(ratio "${size["$clip lossless"]}" "$n")" "$(ratio "${size["$clip lossy"]}" "$n")" \
        "$(ratio "${size["$clip lossy"]}" "${size["$clip gifski"]}")" \
        "$(awk -v a="${db["$clip lossy"]}" -v b="${db["$clip normal"]}" 'BEGIN { print a - b }')" \
        "$(ratio "${t["$clip gifski"]}" "${t["$clip lossy"]}")"
done

[[ -z ${NO_BUDGET:-} ]] || exit 0
echo
echo "== size budget (--max-size, lossless smaller file): the file against the budget =="
for clip in $clips; do
    mapfile -t frames < <(frame_args "$work/$clip" 100)
    for budget in 1 2 5; do
        bytes=$((budget * 1000 * 1000))
        read -r bt _ < <(measure "$build/kelvara-cli" encode --max-size "${budget}M" \
            -o "$work/b.gif" "${frames[@]}")
        made=$("$build/kelvara-cli" encode --max-size "${budget}M" -o "$work/b.gif" \
            "${frames[@]}" 2>&1 | sed -n 's/.*size budget: \([0-9x]*\),.*/\1/p')
        got=$(stat -c %s "$work/b.gif" 2>/dev/null || echo 0)
        printf '  %-8s %dM: %-8s %9d bytes = %s of the budget, time %s of normal\n' "$clip" \
            "$budget" "$made" "$got" "$(ratio "$got" "$bytes")" \
            "$(ratio "$bt" "${t["$clip normal"]}")"
    done
done
