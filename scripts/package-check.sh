#!/usr/bin/env bash
# Makes the Debian package from a built tree and checks it as an installed program would be used:
# its desktop entry validates, apt can resolve its dependencies, the browser plugin lies where the
# client looks for it and loads, and the client installed into a
# read-only scratch root starts under Xvfb, keeps its files in the user's configuration folder
# (the station table made there from the installed copy) and ends cleanly when asked to.
#   scripts/package-check.sh [build-folder]          (default: build/)
# Needs root for the read-only bind mount.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

cd "$build"
rm -f ticket-client_*.deb
cpack -G DEB >/dev/null
deb="$(ls "$build"/ticket-client_*.deb)"
echo "package-check: made $(basename "$deb")"

scratch="$(mktemp -d)"
cleanup() {
    if [ -n "${client_pid:-}" ]; then kill "$client_pid" 2>/dev/null || true; fi
    umount -l "$scratch/root/usr" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$scratch/root"
desktop-file-validate "$scratch/root/usr/share/applications/ticket-client.desktop"
echo "package-check: the desktop entry validates"
test -f "$scratch/root/usr/share/icons/hicolor/scalable/apps/ticket-client.svg"
test -f "$scratch/root/usr/share/icons/hicolor/48x48/apps/ticket-client.png"

# Every dependency the package names can be had from the machine's package sources.
apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 || {
    cat "$scratch/apt.log"
    echo "package-check: apt cannot install the package's dependencies" >&2
    exit 1
}
echo "package-check: apt resolves the dependencies"

# The site browser and the alert sound's player come from plugins that the client opens at their
# first use: each lies where the installed client looks for it (../lib/ticket-client/ from its
# folder) and loads with every library and symbol resolved; the client itself does not link the
# large library the plugin brings.
#   check_plugin FILE WHAT LIBRARY-PATTERN LIBRARY-NAME
check_plugin() {
    local plugin="$scratch/root/usr/lib/ticket-client/$1"
    test -f "$plugin" || { echo "package-check: no $2 plugin at $plugin" >&2; exit 1; }
    python3 -c 'import ctypes, os, sys; ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW)' "$plugin" || {
        echo "package-check: the $2 plugin does not load" >&2
        exit 1
    }
    if readelf -d "$scratch/root/usr/bin/ticket_client" | grep -q "$3"; then
        echo "package-check: the client links $4 itself" >&2
        exit 1
    fi
    echo "package-check: the $2 plugin is in place and loads; the client does not link $4"
}
check_plugin libticket_browser.so browser WebEngine "the web engine"
check_plugin libticket_chime.so chime Multimedia "Qt Multimedia"

# The installed program lives where it cannot write (even root cannot, on a read-only mount).
mount --bind "$scratch/root/usr" "$scratch/root/usr"
mount -o remount,bind,ro "$scratch/root/usr"

home="$scratch/home"
mkdir -p "$home"
export HOME="$home"
unset XDG_CONFIG_HOME
export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1280x900x24" "$scratch/root/usr/bin/ticket_client" >"$scratch/client.log" 2>&1 &
client_pid=$!

table="$home/.config/ticket-client/station_name.ini"
for _ in $(seq 300); do
    [ -s "$table" ] && break
    if ! kill -0 "$client_pid" 2>/dev/null; then
        cat "$scratch/client.log"
        echo "package-check: the installed client ended before it had made its files" >&2
        exit 1
    fi
    sleep 0.2
done
if [ ! -s "$table" ]; then
    cat "$scratch/client.log"
    echo "package-check: no station table in the user's folder" >&2
    exit 1
fi
cmp "$table" "$scratch/root/usr/share/ticket-client/station_name.ini"
echo "package-check: the station table was made in $home/.config/ticket-client"
sleep 2 # let the window come up fully before it is asked to end

# Asked to end (as a desktop session's logout does), the client closes its windows and exits 0.
# (The client itself, not the xvfb-run around it, whose command line also names it.)
pkill -TERM -f "^$scratch/root/usr/bin/ticket_client" || true
status=0
wait "$client_pid" || status=$?
client_pid=""
if [ "$status" -ne 0 ]; then
    cat "$scratch/client.log"
    echo "package-check: the client ended with status $status" >&2
    exit 1
fi
if ls "$scratch/root/usr/bin" | grep -q -v -E '^(ticket_client|make_station_table)$'; then
    echo "package-check: the client wrote into its program folder" >&2
    exit 1
fi
echo "package-check: the installed client ended cleanly"
