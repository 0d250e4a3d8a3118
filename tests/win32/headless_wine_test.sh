#!/usr/bin/env bash
# vavederezo-headless.exe under Wine: the device identifier (the same after a restart), the
# release channel and the ZVT proxy's configuration; then the Linux register simulator pays
# 12.50 through it over loopback with the simulated payment app, and the traffic log lands in the
# Wine user's documents folder.
#   headless_wine_test.sh HEADLESS_EXE REGISTER_SIMULATOR
set -euo pipefail
headless=${1:?vavederezo-headless.exe}
register=${2:?zvt-register-simulator}
source "$(dirname "$0")/wine_lib.sh" headless-wine
data=$(winpath "$work/data")
uuid_pattern='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'

# One session through a pipe, as an integrator's script runs it.
session() {
  printf '%s\n' "$@" | wine "$headless" --data-dir "$data" 2>>"$work/err"
}

session '{"id":1,"call":"device_identifier","args":[]}' '{"id":2,"call":"channel","args":["develop"]}' \
  >"$work/first" || fail "first session: $(cat "$work/first" "$work/err")"
first=$(grep -E '^\{"id":1,"reply":\{"status":200,"device_uuid":"'"$uuid_pattern"'"\}\}$' "$work/first") ||
  fail "no device identifier: $(cat "$work/first")"
grep -qx '{"id":2,"reply":{"status":200}}' "$work/first" || fail "channel: $(cat "$work/first")"

session '{"id":1,"call":"device_identifier","args":[]}' >"$work/second" ||
  fail "second session: $(cat "$work/second" "$work/err")"
second=$(grep '^{"id":1,' "$work/second")
[ "$first" = "$second" ] || fail "the identifier changed after a restart: $first / $second"
# The channel stored in the first session picks the development host at the start.
grep -qx '{"load":"https://dev.vavederezo.example"}' "$work/second" || fail "channel not kept: $(cat "$work/second")"

# The ZVT proxy: configured through the pipe, paid through by a register over loopback.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkfifo "$work/in"
wine "$headless" --data-dir "$data" --payment-app approve --payment-app-delay 200 \
  <"$work/in" >"$work/out" 2>>"$work/err" &
runner=$!
pids+=($runner)
exec 3>"$work/in"
echo "{\"id\":1,\"call\":\"zvt_proxy_configuration\",\"args\":[{\"port\":$port}]}" >&3
for _ in $(seq 1 1200); do grep -q '^{"id":1,' "$work/out" && break; sleep 0.05; done
grep -qx '{"id":1,"reply":{"status":200}}' "$work/out" || fail "configuration: $(cat "$work/out" "$work/err")"

"$register" --port "$port" --trailing-wait 0.5 register pay 12.50 >"$work/register.log" ||
  fail "register simulator: $(cat "$work/register.log") $(cat "$work/err")"
exec 3>&-
wait "$runner" || fail "the runner ended with an error: $(cat "$work/err")"

grep -F '"evaluate":"            window.dispatchEvent(new CustomEvent(\"zvtPaymentEvent\", {\n              detail: {sum: 12.5}\n            }));\n          "' "$work/out" >/dev/null ||
  fail "no payment event: $(cat "$work/out")"
log=$(ls "$WINEPREFIX"/drive_c/users/*/Documents/logs/zvt_traffic.log 2>/dev/null | head -1)
[ -n "$log" ] || fail "no traffic log in the Wine user's documents folder"
grep -q 'IN from client \[06 01 ' "$log" || fail "the payment is not in the traffic log: $(head -c 2000 "$log")"

echo "headless runner under Wine: passed"
