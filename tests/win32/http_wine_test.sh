#!/usr/bin/env bash
# The HTTP client over WinHTTP under Wine, against the Linux tests' HTTP and HTTPS server (its
# certificate from an authority no store knows).
#   http_wine_test.sh UNIT_TESTS_EXE
set -euo pipefail
tests=${1:?win32_unit_tests.exe}
source "$(dirname "$0")/wine_lib.sh" http-wine

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout "$work/key.pem" \
  -out "$work/cert.pem" >/dev/null 2>&1
python3 "$repo/tests/support/http_test_server.py" --port-file "$work/ports" --cert "$work/cert.pem" \
  --key "$work/key.pem" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/ports" ] && break; sleep 0.05; done
[ -s "$work/ports" ] || fail "the test server did not start"

VZ_HTTP_TEST_PORTS="$(cat "$work/ports")" wine "$tests" --gtest_filter='WinHttpClientTest.*'
