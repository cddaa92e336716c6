#!/usr/bin/env bash
# The Debian package as CPack builds it from this build: exactly the expected files and links,
# stripped programs that run, icons of the sizes their folders name, the real runtime
# dependencies and nothing else, and no lintian error or warning.
# Run as: deb_test.sh BUILD_DIR CPACK VERSION INSTALL_PREFIX APPSTREAM_ID [FAQ_PAGE]
# Exits 77 (skipped) for a build not configured with the prefix /usr that a package needs.
set -euo pipefail
build=$1
cpack=$2
version=$3
prefix=$4
appstream_id=$5
faq=${6:-}

if [[ $prefix != /usr ]]; then
    echo "The build installs below $prefix; configure it with -DCMAKE_INSTALL_PREFIX=/usr" \
        "to check the Debian package (scripts/test.sh does)."
    exit 77
fi
for tool in dpkg-deb dpkg-shlibdeps lintian file; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/deps.sh" >&2; exit 1; }
done

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$scratch/out/kelvara_${version}_${arch}.deb
[[ -f $deb ]] || { ls "$scratch/out" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }

# Every file and link of the package, with a link's target.
sides="16 32 48 64 128 256"
icons=""
for side in $sides; do
    icons+="usr/share/icons/hicolor/${side}x${side}/apps/kelvara.png"$'\n'
done
expected=$(sort <<EOF_FILES
usr/bin/kelvara -> ../libexec/kelvara/kelvara
usr/bin/kelvara-cli -> ../libexec/kelvara/kelvara-cli
usr/libexec/kelvara/conv.dll -> ../../bin/ffmpeg
usr/libexec/kelvara/kelvara
usr/libexec/kelvara/kelvara-cli
usr/libexec/kelvara/ui.smf
usr/share/applications/kelvara.desktop
usr/share/bash-completion/completions/kelvara-cli
usr/share/doc/kelvara/changelog.gz
usr/share/doc/kelvara/copyright
${faq:+usr/share/doc/kelvara/$(basename "$faq")}
${icons}usr/share/man/man1/kelvara-cli.1.gz
usr/share/man/man1/kelvara.1.gz
usr/share/metainfo/$appstream_id.metainfo.xml
EOF_FILES
)
expected=$(sed '/^$/d' <<<"$expected")
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; print }' |
    sed -E 's/^ +\.\///' | sort)
missing=$(comm -23 <(echo "$expected") <(echo "$actual"))
unexpected=$(comm -13 <(echo "$expected") <(echo "$actual"))
[[ -z $missing ]] || fail "the package lacks:"$'\n'"$missing"
[[ -z $unexpected ]] || fail "the package holds what it should not:"$'\n'"$unexpected"

root=$scratch/root
dpkg-deb --extract "$deb" "$root"
for program in kelvara kelvara-cli; do
    description=$(file "$root/usr/libexec/kelvara/$program")
    [[ $description == *ELF*", stripped"* ]] || fail "$program is not a stripped program: $description"
done
got=$("$root/usr/bin/kelvara-cli" --version) || true
[[ $got == "kelvara-cli $version" ]] || fail "the packaged kelvara-cli --version says '$got'"
for side in $sides; do
    description=$(file "$root/usr/share/icons/hicolor/${side}x${side}/apps/kelvara.png")
    [[ $description == *"PNG image data, $side x $side,"* ]] ||
        fail "the ${side}x${side} icon is $description"
done

# The dependencies: the converter, the caption font, Qt 6 widgets, libjpeg-turbo and
# libimagequant (with the OpenMP run-time it brings), with what those binaries need from the C
# and C++ run-time; nothing else.
depends=$(dpkg-deb --field "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | sort -u)
for needed in ffmpeg fonts-dejavu-core libqt6widgets6 libjpeg62-turbo libimagequant0; do
    grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done
for name in $names; do
    case $name in
        ffmpeg | fonts-dejavu-core | libqt6widgets6 | libqt6gui6 | libqt6core6 | libjpeg62-turbo) ;;
        libimagequant0 | libgomp1) ;;
        libc6 | libgcc-s1 | libstdc++6) ;;
        *) fail "Depends names $name, which Kelvara does not need: $depends" ;;
    esac
done

if ! lintian --fail-on error,warning --display-info "$deb"; then
    fail "lintian reports an error or a warning (above)"
fi

finish "$(basename "$deb") holds what it should; Depends: $depends"
