#!/usr/bin/env bash
# The page pays 12.34 EUR on an OPI terminal through the headless shell: the terminal simulator
# plays the terminal (with a display text and a receipt of its own before it answers), the reply
# reaches the page exactly as the page expects it, and the simulator saw the payment's amount.
# Usage: headless_opi_payment.sh HEADLESS_RUNNER OPI_TERMINAL_SIMULATOR
set -euo pipefail
headless=$1
simulator=$2

work=$(mktemp -d)
terminal=
trap '[ -n "$terminal" ] && kill "$terminal" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$simulator" --port 0 --once --device-requests > "$work/terminal.log" 2>&1 &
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
  echo "unexpected reply:"; cat "$work/out" "$work/err" "$work/terminal.log"; exit 1; }
grep -qx '     <TotalAmount>12.34</TotalAmount>' "$work/terminal.log" || {
  echo "the terminal saw no 12.34:"; cat "$work/terminal.log"; exit 1; }
grep -q '^   device request 102 answered: Success$' "$work/terminal.log"
grep -q '^Payment: Success$' "$work/err"
cat "$work/out"
echo "OPI payment answered"
