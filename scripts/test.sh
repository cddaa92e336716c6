#!/usr/bin/env bash
# Checks the code's habits, builds Kelvara with warnings as errors and runs every test; then
# builds the window-free library and its tests once more with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs those too. The habits, fastest first: every C++ file laid
# out as .clang-format says, the shell scripts clean under shellcheck, and the window-free code
# clean under the checks of .clang-tidy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cd "$root"

jobs=$(nproc)

# step NAME COMMAND...: runs one step and says how long it took; a failing step ends the run.
step() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "== $name: done in $((SECONDS - start)) s"
}

check_format() {
    local files
    mapfile -t files < <(find cli converter imaging pipeline platform ui tests bench -type f \
        \( -name '*.cpp' -o -name '*.h' \) | sort)
    clang-format --dry-run --Werror "${files[@]}"
}

check_scripts() {
    local scripts
    mapfile -t scripts < <(find scripts bench .ci tests/package -type f \
        \( -name '*.sh' -o -path '.ci/*' \) | sort)
    # -x reads the files the scripts source, named by their "shellcheck source=" lines.
    shellcheck -x "${scripts[@]}"
}

# The window-free code, with the build's compile commands; the colours and the counts of the
# warnings clang-tidy was told to leave out are dropped from its output.
check_tidy() {
    run-clang-tidy -p "$root/build" -j "$jobs" -quiet \
        "^$root/(cli|converter|imaging|pipeline|platform)/" 2>&1 |
        sed -E 's/\x1b\[[0-9;]*m//g; /^[0-9]+ warnings? generated\.$/d'
}

step "clang-format" check_format
step "shellcheck" check_scripts

# Installed below /usr, as the Debian package is, so that its test can build and check it.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX=/usr
step "clang-tidy" check_tidy
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKELVARA_WERROR=ON \
    -DKELVARA_SANITIZE=ON -DKELVARA_BUILD_UI=OFF -DKELVARA_BUILD_BENCH=OFF
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")
