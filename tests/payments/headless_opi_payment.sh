#!/usr/bin/env bash
# The page pays 12.34 EUR on an OPI terminal through the headless shell: the terminal simulator
# plays the terminal (with a display text and a receipt of its own before it answers), the reply
# reaches the page exactly as the page expects it, and the simulator saw the payment's amount; once
# as the shell's own simulator has always played it, once as a terminal of the standard's style.
# Usage: headless_opi_payment.sh HEADLESS_RUNNER OPI_TERMINAL_SIMULATOR
set -euo pipefail
headless=$1
simulator=$2

work=$(mktemp -d)
terminal=
trap '[ -n "$terminal" ] && kill "$terminal" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# One payment against the simulator started with the given options; the device request whose
# answer the simulator must report is named first.
pay() {
  local answered=$1
  shift
  "$simulator" --port 0 --once --device-requests "$@" > "$work/terminal.log" 2>&1 &
  terminal=$!
  for _ in $(seq 100); do
    grep -q '^OPI terminal simulator listening on ' "$work/terminal.log" && break
    sleep 0.05
  done
  port=$(sed -n 's/^OPI terminal simulator listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/terminal.log")
  [ -n "$port" ] || { echo "simulator did not start:"; cat "$work/terminal.log"; exit 1; }

  request="{\\\"gateway\\\":\\\"opi\\\",\\\"amount\\\":12.34,\\\"tip\\\":0,\\\"transactionId\\\":\\\"T-1\\\",\\\"config\\\":{\\\"network\\\":{\\\"ip\\\":\\\"127.0.0.1\\\",\\\"port\\\":\\\"$port\\\",\\\"password\\\":\\\"\\\"}}}"
  echo "{\"id\":1,\"call\":\"card_payment\",\"args\":[\"$request\"]}" |
    VAVEDEREZO_DATA_DIR="$work/data" "$headless" > "$work/out" 2> "$work/err"
  wait "$terminal"
  terminal=

  grep -qx '{"id":1,"reply":{"status":"Success","message":"","transactionId":"2","print":\[\]}}' "$work/out" || {
    echo "unexpected reply ($*):"; cat "$work/out" "$work/err" "$work/terminal.log"; exit 1; }
  grep -q 'TotalAmount>12.34</' "$work/terminal.log" || {
    echo "the terminal saw no 12.34:"; cat "$work/terminal.log"; exit 1; }
  grep -q "^   device request $answered answered: Success\$" "$work/terminal.log" || {
    echo "device request $answered unanswered ($*):"; cat "$work/terminal.log"; exit 1; }
  if grep -q '^!!' "$work/terminal.log"; then echo "the terminal tripped ($*):"; cat "$work/terminal.log"; exit 1; fi
  grep -q '^Payment: Success$' "$work/err"
  cat "$work/out"
}

pay 102
# The standard's terminal: top-level device requests numbered like our requests, a prefixed
# namespace, UTF-8, and a connection per request.
pay 2 --device-form top-level --device-ids colliding --namespace prefix --encoding utf-8 --connection-per-request
echo "OPI payment answered"
