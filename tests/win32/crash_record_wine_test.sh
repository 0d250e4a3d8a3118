#!/usr/bin/env bash
# A stack overflow under Wine leaves a crash record (the filter runs on the stack the thread kept
# for it), and the next start of the program sends it to the crash-reporting project and removes
# it: the headless runner with a DSN of the local HTTPS test server.
#   crash_record_wine_test.sh CRASH_CHILD_EXE HEADLESS_EXE
set -euo pipefail
child=${1:?crash-child.exe}
headless=${2:?vavederezo-headless.exe}
source "$(dirname "$0")/wine_lib.sh" crash-wine

records="$work/data/crash_records"
set +e
wine "$child" "$(winpath "$records")" >"$work/child.log" 2>&1
status=$?
set -e
[ $status -ne 0 ] || fail "the stack overflow did not end the child"
shopt -s nullglob
files=("$records"/crash-*.record)
[ ${#files[@]} -eq 1 ] || fail "expected one record, found: $(ls -la "$records" 2>&1)"
record=$(tr -d '\r' <"${files[0]}")
for line in "vavederezo crash record 1" "signal 11" "code 3221225725" "release vavederezo@crash-child" "end"; do
  grep -qxF "$line" <<<"$record" || fail "no line '$line' in the record: $record"
done
grep -q "^frame 0x" <<<"$record" || fail "no frames in the record: $record"

# The next start sends it. The server's certificate comes from the local authority in the
# system's store, which Wine's certificate store takes over (made once per build folder).
tls="$(dirname "$(dirname "$child")")/run/tls"
"$repo/scripts/lib/local-ca" "$tls" >/dev/null
python3 "$repo/tests/support/http_test_server.py" --port-file "$work/ports" --cert "$tls/server.crt" \
  --key "$tls/server.key" --log "$work/requests" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/ports" ] && break; sleep 0.05; done
[ -s "$work/ports" ] || fail "the test server did not start"
https_port=$(cut -d' ' -f2 "$work/ports")
printf '{"crashReportingDsn": "https://0123456789abcdef0123456789abcdef@localhost:%s/42"}\n' "$https_port" \
  >"$work/settings.json"
# Standard input stays open (the runner ends with its input) until the record is gone.
mkfifo "$work/calls"
VAVEDEREZO_SETTINGS="$(winpath "$work/settings.json")" VAVEDEREZO_DATA_DIR="$(winpath "$work/data")" \
  wine "$headless" <"$work/calls" >"$work/shell.log" 2>&1 &
shell=$!
pids+=($shell)
exec 3>"$work/calls"
for _ in $(seq 1 600); do [ -e "${files[0]}" ] || break; sleep 0.05; done
exec 3>&-
[ -e "${files[0]}" ] && fail "the record was not sent: $(cat "$work/requests" 2>/dev/null)"
grep -q '"path": "/api/42/envelope/"' "$work/requests" || fail "no envelope reached the server: $(cat "$work/requests")"
wait_for "Crash record $(basename "${files[0]}") sent" 5 || true
output | grep -qxF "Crash record $(basename "${files[0]}") sent" || fail "no line saying the record was sent"
echo "crash record under Wine: passed"
