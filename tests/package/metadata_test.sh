#!/usr/bin/env bash
# The desktop entry and the AppStream metadata through the checkers desktops and software
# centres use, and the version they and the Debian changelog state.
# Run as: metadata_test.sh DESKTOP_ENTRY METAINFO DEBIAN_CHANGELOG VERSION
set -euo pipefail
desktop=$1
metainfo=$2
changelog=$3
version=$4

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

# desktop-file-validate passes entries it only has hints about: any remark counts here.
if ! remarks=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $remarks ]]; then
    fail "desktop-file-validate $desktop:"$'\n'"$remarks"
fi
# Errors and warnings fail the validation; hints and pedantic remarks are only shown.
if ! appstreamcli validate --no-net --pedantic --explain "$metainfo"; then
    fail "appstreamcli validate --no-net $metainfo"
fi

launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[[ $launchable == "$(basename "$desktop")" ]] ||
    fail "$metainfo launches '$launchable', but the desktop entry is $(basename "$desktop")"

newest_release=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n 1)
[[ $newest_release == "$version" ]] ||
    fail "the newest release in $metainfo is '$newest_release'; the program is $version"
newest_entry=$(sed -n '1s/^kelvara (\([^)]*\)).*/\1/p' "$changelog")
[[ $newest_entry == "$version" ]] ||
    fail "the newest entry of $changelog is '$newest_entry'; the program is $version"

finish "desktop entry and metadata are valid and state version $version"
