# shellcheck shell=bash
# Sourced by the package tests. fail records a failed check and lets the test go on, so that
# one run shows every fault; finish ends the test: its message when all checks passed.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "$1"
}
