#!/usr/bin/env bash
# Sets everything up, starts the simulated ticketing service with its demo trains and runs
# the client against it.
#   scripts/run.sh          the client against the simulated service (default)
#   scripts/run.sh --real   the client against the real service (no simulator is started)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

mode="sim"
if [ "${1:-}" = "--real" ]; then
    mode="real"
fi

scripts/install-deps.sh
# Only what this script runs: the client, the simulated service and the two tools (scripts/test.sh
# builds everything else, the tests and benchmarks).
scripts/build.sh "$root/build" --target ticket_client --target sim_server --target make_station_table \
    --target set_service

bin="$root/build/bin"
port="${SIM_PORT:-8306}"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [ "$mode" = "sim" ]; then
    base="http://127.0.0.1:$port"
    "$bin/sim_server" --port "$port" &
    sim_pid=$!
    for _ in $(seq 50); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
        sleep 0.1
    done
    home="$base/otsweb/main.jsp"
else
    base="https://dynamic.12306.cn"
    home="https://www.12306.cn"
fi

# The client finds its settings beside its executable: point section "服务" at the chosen service
# (every other setting in config.ini is kept) and make the station table from its published list.
"$bin/set_service" "$bin/config.ini" "$base" "$home"
"$bin/make_station_table" "$base/otsweb/js/common/station_name.js" "$bin/station_name.ini"

if [ ! -x "$bin/ticket_client" ]; then
    echo "run: the client window is not built yet; the simulated service runs at $base (Ctrl+C ends it)."
    wait "$sim_pid"
    exit 0
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; running the client under xvfb-run (nothing will be visible)."
    xvfb-run -a "$bin/ticket_client"
else
    "$bin/ticket_client"
fi
