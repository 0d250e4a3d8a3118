#!/usr/bin/env bash
# The real application module in the real host (run by with-gui-env): the front-end's host is not
# reachable at first, so the German error page shows and the page is loaded again 5 seconds later;
# by then the host answers, the page loads, the loading indicator goes away at progress 100, and
# the page's bridge calls reach the module's handlers.
#   app_e2e_test.sh HOST_BINARY APP_MODULE
set -euo pipefail
host=${1:?host binary}
module=${2:?application module}
source "$(dirname "$0")/shell_test_lib.sh" app-e2e

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
make_module_folder "$port"

start_test_shell

line_of() { grep -nxF "$1" "$work/shell.log" | head -1 | cut -d: -f1; }

address="https://localhost:$port/"
wait_for "trace: load failed $address: Could not connect to localhost: Connection refused"
failed_at=$(date +%s.%N)
# The error page replaces the failed one.
wait_for "trace: load finished about:blank"

# The host comes up while the error page is shown.
"$repo/scripts/lib/https-server" "$repo/tests/e2e/pages/app" "$port" "$VAVEDEREZO_E2E_CERTS" \
  "$work/port" 2>"$work/https.log" &
pids+=($!)

wait_for "trace: load finished $address" 20
reloaded_at=$(date +%s.%N)
python3 -c "import sys; d=$reloaded_at-$failed_at; sys.exit(0 if d >= 4.8 else 1)" ||
  fail "the page was loaded again before 5 seconds had passed"
wait_for "WebView console: LOG: e2e done" 10

# The indicator showed again for the reload and went away only at progress 100 of the page.
started=$(grep -nxF "trace: load started $address" "$work/shell.log" | tail -1 | cut -d: -f1)
shown=$(grep -nxF "trace: loading indicator shown" "$work/shell.log" | tail -1 | cut -d: -f1)
progress=$(line_of "trace: progress 100 $address")
hidden=$(grep -nxF "trace: loading indicator hidden" "$work/shell.log" | tail -1 | cut -d: -f1)
[ -n "$progress" ] && [ -n "$hidden" ] && [ -n "$shown" ] || fail "indicator lines missing"
[ "$shown" -lt "$hidden" ] && [ "$progress" -lt "$hidden" ] ||
  fail "the indicator was not shown for the reload and hidden at progress 100"
[ "$(line_of "trace: load failed $address: Could not connect to localhost: Connection refused")" -lt "$started" ] ||
  fail "the reload did not follow the failure"

# The page reached the module's handlers through the real browser.
grep -qE '^WebView console: LOG: e2e device resolved \{"status":200,"device_uuid":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\}$' \
  "$work/shell.log" || fail "device_identifier did not answer"
wait_for 'WebView console: LOG: e2e unknown resolved null' 1
grep -q '^WebView console: LOG: e2e channel-without-argument rejected ' "$work/shell.log" ||
  fail "channel without argument was not rejected"
wait_for 'Price update' 1
wait_for '{"total": 12.5}' 1
wait_for 'WebView console: LOG: e2e price resolved {"status":404}' 1
wait_for 'WebView console: LOG: e2e zvt-status resolved {"status":404,"isRunning":false,"port":0}' 1
echo "application end to end: passed"
