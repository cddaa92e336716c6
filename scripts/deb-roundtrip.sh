#!/usr/bin/env bash
# The Debian package's round trip on a machine without Kelvara: apt-get installs
# dist/kelvara_*.deb (built by scripts/package.sh when dist/ has none), kelvara and
# kelvara-cli work from the PATH, apt-get remove takes the package away, and nothing of it is
# left. Needs root, since it installs and removes a package: sudo scripts/deb-roundtrip.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/apt.sh
source "$root/scripts/apt.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "This installs and removes a package: run it as root (sudo $0)." >&2
    exit 2
fi
# A Kelvara already here would be replaced and then removed: refuse instead.
state=$(dpkg-query -W -f='${db:Status-Status}' kelvara 2>/dev/null || true)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "The package kelvara is on this machine ($state); the round trip needs one without it." >&2
    exit 1
fi
for program in kelvara kelvara-cli; do
    if found=$(command -v "$program"); then
        echo "$program is on the PATH already ($found); the round trip needs a machine without it." >&2
        exit 1
    fi
done

shopt -s nullglob
debs=("$root"/dist/kelvara_*.deb)
if [ ${#debs[@]} -eq 0 ]; then
    "$root/scripts/package.sh"
    debs=("$root"/dist/kelvara_*.deb)
fi
if [ ${#debs[@]} -ne 1 ]; then
    echo "Expected one package in dist/, found: ${debs[*]:-none}" >&2
    exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)

scratch=$(mktemp -d)
kelvara_pid=""
cleanup() {
    [ -z "$kelvara_pid" ] || kill "$kelvara_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# The programs' private folder for this run, not root's own.
export XDG_CACHE_HOME=$scratch/cache

failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

echo "== apt-get install $deb"
apt_get install -y "$deb"
files=$(dpkg-query -L kelvara)

echo "== the installed programs"
check "kelvara is /usr/bin/kelvara on the PATH" test "$(command -v kelvara)" = /usr/bin/kelvara
check "kelvara-cli is /usr/bin/kelvara-cli on the PATH" \
    test "$(command -v kelvara-cli)" = /usr/bin/kelvara-cli
check "kelvara-cli --version prints $version" \
    test "$(kelvara-cli --version)" = "kelvara-cli $version"

clip=$scratch/clip.mp4
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10:duration=3 -pix_fmt yuv420p "$clip"
probed=$(kelvara-cli probe "$clip" || true)
echo "$probed"
check "kelvara-cli probe reads the clip" \
    test "$probed" = $'Duration: 00:00:03\nImage Size: 320x240'
check "kelvara-cli convert writes a GIF of the clip" \
    kelvara-cli convert --quiet --grab-fps 5 -o "$scratch/clip.gif" "$clip"
gif=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$scratch/clip.gif" || true)
echo "ffprobe: $gif"
check "ffprobe reads it as an animated GIF" test "${gif%%,*}" = gif -a "${gif#*,}" -gt 1

# The desktop program has no display here: on Qt's offscreen platform it must start, load its
# libraries and skin, and keep running with its window open until it is ended.
QT_QPA_PLATFORM=offscreen kelvara >"$scratch/kelvara.log" 2>&1 &
kelvara_pid=$!
sleep 3
check "kelvara starts and keeps its window open" kill -0 "$kelvara_pid"
if kill "$kelvara_pid"; then
    wait "$kelvara_pid" || true
fi
kelvara_pid=""
check "man finds kelvara(1) and kelvara-cli(1)" man -w kelvara kelvara-cli
check "the desktop entry is valid" desktop-file-validate /usr/share/applications/kelvara.desktop

echo "== apt-get remove kelvara"
apt_get remove -y kelvara

echo "== what is left"
state=$(dpkg-query -W -f='${db:Status-Status}' kelvara 2>/dev/null || true)
check "dpkg knows no kelvara any more (state: ${state:-unknown})" \
    test -z "$state" -o "$state" = not-installed
left=""
while IFS= read -r path; do
    if [ -z "$path" ] || [ "$path" = /. ]; then continue; fi
    if [ -L "$path" ] || [ -f "$path" ]; then
        left+="$path"$'\n'
    elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
        left+="$path/ (a folder no other package uses)"$'\n'
    fi
done <<<"$files"
check "no file, link or folder of the package is left" test -z "$left"
[ -z "$left" ] || printf '%s' "$left" >&2
hash -r  # forget where the shell found the programs before
check "kelvara and kelvara-cli are off the PATH" \
    test -z "$(command -v kelvara kelvara-cli || true)"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "Round trip of $(basename "$deb"): installed, working, removed, nothing left."
