# shellcheck shell=bash
# apt_get ARGS...: runs apt-get (through sudo when not root). While another apt or dpkg run
# holds a lock it waits and tries again, never interrupting that run: apt-get waits for the
# dpkg locks by itself (DPkg::Lock::Timeout) but not for the lock of the package lists that
# "update" takes. Sourced by the scripts that install packages.
apt_get() {
    local sudo="" log status
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    log=$(mktemp)
    for _ in $(seq 360); do
        # The output is shown as it comes and kept for a look at why apt-get failed.
        {
            status=0
            $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" ||
                status=$?
            echo "$status" >"$log.status"
        } 2>&1 | tee "$log"
        status=$(cat "$log.status")
        if [ "$status" -eq 0 ] ||
            ! grep -qE "Could not get lock|Unable to lock|Unable to acquire" "$log"; then
            rm -f "$log" "$log.status"
            return "$status"
        fi
        echo "apt is busy with another run; waiting" >&2
        sleep 10
    done
    rm -f "$log" "$log.status"
    return 1
}
