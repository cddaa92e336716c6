#!/usr/bin/env bash
# Installs what is missing, builds Kelvara and starts the desktop program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"

cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release \
    -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCH=OFF
cmake --build "$root/build-release" -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to show the window on; the command-line tool is ready instead:" >&2
    exec "$root/build-release/kelvara-cli" --help
fi
exec "$root/build-release/kelvara"
