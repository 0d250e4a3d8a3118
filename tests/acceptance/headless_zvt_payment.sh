#!/usr/bin/env bash
# A register pays through the headless shell: the page starts the ZVT proxy, the register simulator
# runs a registration and a 12.50 EUR payment, the simulated payment app approves, and the page
# receives the payment event.
# Usage: headless_zvt_payment.sh HEADLESS_RUNNER REGISTER_SIMULATOR
set -euo pipefail
headless=$1
register=$2

work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; kill "$runner" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkfifo "$work/in"
VAVEDEREZO_DATA_DIR="$work/data" XDG_DOCUMENTS_DIR="$work/documents" \
  "$headless" --payment-app approve --payment-app-delay 200 < "$work/in" > "$work/out" 2> "$work/err" &
runner=$!
exec 3> "$work/in"

echo "{\"id\":1,\"call\":\"zvt_proxy_configuration\",\"args\":[{\"port\":$port}]}" >&3
for _ in $(seq 100); do
  grep -q '^{"id":1,' "$work/out" && break
  sleep 0.1
done
grep -qx '{"id":1,"reply":{"status":200}}' "$work/out" || { echo "configuration failed:"; cat "$work/out" "$work/err"; exit 1; }

"$register" --port "$port" --trailing-wait 0.5 register pay 12.50 > "$work/register.log" || {
  echo "register simulator failed:"; cat "$work/register.log"; exit 1; }
echo "{\"id\":2,\"call\":\"zvt_proxy_status\",\"args\":[]}" >&3
for _ in $(seq 50); do
  grep -q '^{"id":2,' "$work/out" && break
  sleep 0.1
done
exec 3>&-
wait "$runner"

cat "$work/register.log"
# The page event, exactly as the page's listener receives it.
grep -F '"evaluate":"            window.dispatchEvent(new CustomEvent(\"zvtPaymentEvent\", {\n              detail: {sum: 12.5}\n            }));\n          "' "$work/out" \
  || { echo "no payment event on standard output:"; cat "$work/out"; exit 1; }
grep -qx "{\"id\":2,\"reply\":{\"status\":200,\"isRunning\":true,\"port\":$port}}" "$work/out" \
  || { echo "unexpected status:"; cat "$work/out"; exit 1; }
# The traffic log of that session sits in the documents folder's logs.
grep -q 'IN from client \[06 01 ' "$work/documents/logs/zvt_traffic.log"
echo "payment event received"
