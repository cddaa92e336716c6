#!/usr/bin/env bash
# Builds the Debian package dist/kelvara_VERSION_ARCH.deb and checks it with lintian: a
# release build with Debian's own build flags, installed below /usr, packed by CPack in
# build-package/. Then: sudo apt-get install ./dist/kelvara_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package
dist=$root/dist
"$root/scripts/deps.sh"

# The optimisation and hardening flags Debian builds its packages with (all hardening on:
# bind-now as well).
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# The converter link points at the ffmpeg package's program, wherever ffmpeg lies here. A
# warning does not stop a package build, as packagers expect.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DKELVARA_FFMPEG=/usr/bin/ffmpeg -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCH=OFF \
    -DKELVARA_WERROR=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j 2

mkdir -p "$dist"
rm -f "$dist"/kelvara_*.deb
(cd "$build" && cpack -G DEB -B "$dist")
rm -rf "$dist/_CPack_Packages"

deb=$(ls "$dist"/kelvara_*.deb)
lintian --fail-on error,warning --display-info "$deb"
echo "Built $deb"
