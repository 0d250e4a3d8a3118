#!/usr/bin/env bash
# WebKit's network process killed while the page loads, under the real module in the real host
# (run by with-gui-env): the load fails with WebKit's internal error, and the page is loaded again
# at once, not after the error page's 5 seconds. The front-end's host accepts connections and
# never answers, so the load is still under way when the process is killed.
#   crash_network_e2e_test.sh HOST_BINARY APP_MODULE
set -euo pipefail
host=${1:?host binary}
module=${2:?application module}
source "$(dirname "$0")/shell_test_lib.sh" crash-network-e2e
source "$(dirname "$0")/crash_test_lib.sh"

python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
time.sleep(120)' > "$work/silent-port" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/silent-port" ] && break; sleep 0.05; done
port=$(cat "$work/silent-port")
make_module_folder "$port"
start_test_shell

address="https://localhost:$port/"
wait_for "trace: load started $address" 30
sleep 0.5
kill -KILL "$(webkit_process WebKitNetworkPr)" || fail "no network process"
wait_for "trace: page process died $address: The browser's network process ended" 10
wait_for "trace: page reloaded at once $address" 1
[ "$(grep -cxF "trace: load started $address" "$work/shell.log")" -ge 1 ] || fail "no load"
sleep 1
! grep -qxF "trace: load finished about:blank" "$work/shell.log" || fail "the error page stood in for the page"
echo "network process end to end: passed"
