#!/usr/bin/env bash
# Installs whatever Kelvara needs to build, run, test and package that is not on the machine
# yet (Debian 12). Safe to run again: it only calls apt-get when a package is missing, and
# waits for another apt or dpkg run that holds the package locks.
set -euo pipefail

packages=(
    g++ make cmake pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libjpeg62-turbo-dev
    # the default encoding's palettes
    libimagequant-dev
    qt6-base-dev
    ffmpeg giflib-tools
    fonts-dejavu-core
    xvfb xauth imagemagick
    # the habits scripts/test.sh checks
    clang-format clang-tidy shellcheck
    # the Debian package and the checkers Debian and software centres use
    dpkg-dev file lintian desktop-file-utils appstream man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    # shellcheck source=scripts/apt.sh
    source "$(dirname "$0")/apt.sh"
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
fi
