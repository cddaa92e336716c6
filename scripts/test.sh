#!/usr/bin/env bash
# Builds Kelvara with warnings as errors and runs every test; then builds the window-free
# library and its tests once more with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs those too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"

jobs=$(nproc)

# Installed below /usr, as the Debian package is, so that its test can build and check it.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKELVARA_WERROR=ON \
    -DKELVARA_SANITIZE=ON -DKELVARA_BUILD_UI=OFF -DKELVARA_BUILD_BENCH=OFF
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")
