#!/usr/bin/env bash
# Printing with vavederezo-headless.exe under Wine: two printers installed in the Wine prefix whose
# output goes to files, listed in the spooler's order; the 576 x 50 receipt picture and the cash
# drawer pulse printed on one of them; the same picture to a network printer on TCP port 9100; a
# Bluetooth printer refused with a clear message; a printer removed after binding fails its job.
# The bytes must be exactly those the Linux printing tests expect.
#   printing_wine_test.sh HEADLESS_EXE TEST_PRINTERS_EXE PRINTING_FIXTURE_FILES
set -euo pipefail
headless=${1:?vavederezo-headless.exe}
printers=${2:?test-printers.exe}
fixtures=${3:?printing-fixture-files (Linux build)}
source "$(dirname "$0")/wine_lib.sh" printing-wine
# Wine adds the machine's CUPS queues to its spooler; a scheduler that does not exist leaves only
# the test's own printers. UTF-8 for the printer name with an umlaut on Wine's command line.
export CUPS_SERVER="$work/no-cupsd.sock" LC_ALL=C.UTF-8

"$fixtures" "$work" || fail "the fixture files were not written"
expected_size=$(stat -c %s "$work/receipt.job")
# Feed, centre, Kanji off, line spacing 0, then three bands of 576 columns (50 rows padded to
# 72), default spacing, feed, cut.
[ "$expected_size" -eq $((11 + 3 * (5 + 576 * 3 + 1) + 2 + 11)) ] || fail "fixture job of $expected_size bytes"

# A driver needs a data file; a raw job never reads it.
echo '*PPD-Adobe: "4.3"' >"$work/receipt.ppd"
ppd=$(winpath "$work/receipt.ppd")
wine "$printers" add Receipts "$work/receipts.out" "$ppd" || fail "printer Receipts not added"
wine "$printers" add "Küche" "$work/kitchen.out" "$ppd" || fail "printer Küche not added"
wine "$printers" list | tr -d '\r' >"$work/spooler-order" || fail "the spooler did not list its printers"
grep -qx "Küche" "$work/spooler-order" || fail "Küche not in the spooler: $(cat "$work/spooler-order")"

# A network printer on 127.0.0.x port 9100: answers the status question (paper and cover, DLE EOT
# 4 and 2) with "ready", then takes one job, written to a file once the connection ends.
python3 - "$work/network" <<'PY' &
import os, random, socket, sys
out = sys.argv[1]
server = socket.socket()
for _ in range(50):
    address = "127.0.0.%d" % random.randint(2, 251)
    try:
        server.bind((address, 9100))
        break
    except OSError:
        server.close()
        server = socket.socket()
server.listen(1)
server.settimeout(120)
with open(out + ".address", "w") as f:
    f.write(address)
connection, _ = server.accept()
question = b""
while len(question) < 6:
    chunk = connection.recv(6 - len(question))
    if not chunk:
        break
    question += chunk
data = b"" if question == b"\x10\x04\x04\x10\x04\x02" else b"no status question first: " + question
connection.sendall(b"\x12\x12")
while True:
    chunk = connection.recv(65536)
    if not chunk:
        break
    data += chunk
with open(out + ".part", "wb") as f:
    f.write(data)
os.rename(out + ".part", out + ".job")
PY
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/network.address" ] && break; sleep 0.05; done
[ -s "$work/network.address" ] || fail "no network printer listening"
address=$(cat "$work/network.address")

cat >"$work/settings.json" <<JSON
{"networkPrinters": [{"name": "Counter", "address": "$address"}], "bluetoothPrinters": [{"name": "MTP-II"}]}
JSON
mkfifo "$work/in"
VAVEDEREZO_SETTINGS=$(winpath "$work/settings.json") \
  wine "$headless" --data-dir "$(winpath "$work/data")" <"$work/in" >"$work/out" 2>>"$work/err" &
runner=$!
pids+=($runner)
exec 3>"$work/in"

# Sends call number $1 ($2) and prints its answer line once it came (60 s at most).
ask() {
  echo "$2" >&3
  for _ in $(seq 1 1200); do
    if grep "^{\"id\":$1," "$work/out"; then return 0; fi
    sleep 0.05
  done
  fail "no answer to $2: $(cat "$work/out" "$work/err")"
}
# Waits until file $1 exists and has $2 bytes (20 s at most).
wait_for_size() {
  for _ in $(seq 1 400); do
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ] && return 0
    sleep 0.05
  done
  fail "$1 did not get $2 bytes: $(stat -c %s "$1" 2>/dev/null || echo none) $(cat "$work/err")"
}
uuid_of() { python3 -c 'import json, sys
for p in json.loads(sys.argv[1])["reply"]["printers"]:
    if p["name"] == sys.argv[2]: print(p["uuid"])' "$list" "$1"; }

# Nothing bound yet: the drawer has no printer name to go to.
answer=$(ask 1 '{"id":1,"call":"cashdrawer"}')
[ "$answer" = '{"id":1,"error":"PlatformException(NoSuchPrinter, No printer name given, null, null)"}' ] ||
  fail "drawer without a printer: $answer"

# The spooler's printers in its own order, then the configured network and Bluetooth printers.
list=$(ask 2 '{"id":2,"call":"printer_list"}')
python3 -c 'import json, sys
printers = json.loads(sys.argv[1])["reply"]["printers"]
names = [p["name"] for p in printers]
expected = open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1] + [sys.argv[3], "MTP-II"]
assert names == expected, (names, expected)
kinds = [p["type"] for p in printers]
assert kinds == ["usb"] * (len(kinds) - 2) + ["network", "bluetooth"], kinds
assert all(p["paper_size"] == "size_80" and p["status"] == "" and len(p["uuid"]) == 36 for p in printers), printers
' "$list" "$work/spooler-order" "$address" || fail "printer list: $list"

picture=$(cat "$work/receipt.base64")
answer=$(ask 3 "{\"id\":3,\"call\":\"printer_print_image\",\"args\":[\"$(uuid_of Receipts)\",\"$picture\"]}")
[ "$answer" = '{"id":3,"reply":{"status":200}}' ] || fail "image job: $answer $(cat "$work/err")"
wait_for_size "$work/receipts.out" "$expected_size"
[ "$(head -c 16 "$work/receipts.out" | xxd -p)" = "1b64021b61311c2e1b33001b2a214002" ] ||
  fail "the job starts with $(head -c 16 "$work/receipts.out" | xxd -p)"
cmp "$work/receipts.out" "$work/receipt.job" || fail "the image job differs from the Linux build's"
[ ! -e "$work/kitchen.out" ] || fail "the job also went to Küche"

# The drawer pulse goes to the printer printed on last. Every job replaces the port's file.
answer=$(ask 4 '{"id":4,"call":"cashdrawer"}')
[ "$answer" = '{"id":4,"reply":{"status":200}}' ] || fail "drawer: $answer $(cat "$work/err")"
wait_for_size "$work/receipts.out" 5
[ "$(xxd -p "$work/receipts.out")" = "1b70313330" ] || fail "drawer pulse: $(xxd -p "$work/receipts.out")"

answer=$(ask 5 "{\"id\":5,\"call\":\"printer_print_image_network\",\"args\":[\"$address\",\"$picture\"]}")
[ "$answer" = '{"id":5,"reply":{"status":200}}' ] || fail "network job: $answer $(cat "$work/err")"
wait_for_size "$work/network.job" "$expected_size"
cmp "$work/network.job" "$work/receipt.job" || fail "the network job differs from the Linux build's"

answer=$(ask 6 "{\"id\":6,\"call\":\"printer_print_image\",\"args\":[\"$(uuid_of MTP-II)\",\"$picture\"]}")
[ "$answer" = '{"id":6,"error":"PlatformException(BluetoothUnavailable, Bluetooth printers are not available on this build of vavederezo for Windows, null, null)"}' ] ||
  fail "Bluetooth printer: $answer"

# A printer removed from Windows after it was bound: its job fails, the drawer names it.
wine "$printers" remove Receipts || fail "printer Receipts not removed"
answer=$(ask 7 "{\"id\":7,\"call\":\"printer_print_image\",\"args\":[\"$(uuid_of Receipts)\",\"eA==\"]}")
[ "$answer" = '{"id":7,"reply":{"status":500,"message":"Print failed or printer unreachable"}}' ] ||
  fail "job for a removed printer: $answer"
answer=$(ask 8 '{"id":8,"call":"cashdrawer"}')
[ "$answer" = '{"id":8,"error":"PlatformException(NoSuchPrinter, The Windows print spooler has no printer named \"Receipts\", null, null)"}' ] ||
  fail "drawer of a removed printer: $answer"

exec 3>&-
wait "$runner" || fail "the runner ended with an error: $(cat "$work/err")"
# The run's prefix is shared with the other tests.
wine "$printers" remove "Küche" || fail "printer Küche not removed"
echo "printing under Wine: passed"
