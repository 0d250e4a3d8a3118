# Shared by the crash-recovery test and its measurement (sourced after shell_test_lib.sh): the
# shell with the real module on the crash page, WebKit's processes under it, and the times the
# page reports.
#   start_crash_shell HOST_BINARY APP_MODULE   -> $shell, $address, the page loaded once
#   webkit_process NAME                        -> the pid of the shell's WebKit process NAME
#   answers                                    -> how many times the page answered
#   answer_time N                              -> when the page answered the Nth time (ms)
#   now_ms

now_ms() { date +%s%3N; }

start_crash_shell() {
  local host=$1 module=$2 port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  make_module_folder "$port"
  "$repo/scripts/lib/https-server" "$repo/tests/e2e/pages/crash" "$port" "$VAVEDEREZO_E2E_CERTS" \
    "$work/port" 2>"$work/https.log" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  start_test_shell
  address="https://localhost:$port/"
  wait_for_answers 1 30
}

# The process of the shell's tree whose name starts with $1 (WebKit's names are cut to 15 bytes).
webkit_process() {
  local pending=("$shell") pid child
  while [ ${#pending[@]} -gt 0 ]; do
    pid=${pending[0]}
    pending=("${pending[@]:1}")
    for child in $(pgrep -P "$pid"); do
      if [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == "$1"* ]]; then echo "$child"; return 0; fi
      pending+=("$child")
    done
  done
  return 1
}

answers() { grep -c '^WebView console: LOG: e2e crash page answered 200 at ' "$work/shell.log" || true; }
answer_time() {
  grep '^WebView console: LOG: e2e crash page answered 200 at ' "$work/shell.log" | sed -n "${1}p" |
    sed 's/.* at //'
}

# Waits until the page has answered $1 times, at most $2 seconds.
wait_for_answers() {
  local limit=$(( ${2:-15} * 20 ))
  for _ in $(seq 1 "$limit"); do
    [ "$(answers)" -ge "$1" ] && return 0
    kill -0 "$shell" 2>/dev/null || fail "the shell ended while waiting for answer $1"
    sleep 0.05
  done
  fail "the page did not answer a $1th time"
}

# Kills the page's process; answers the time of the kill (ms).
kill_page_process() {
  local pid
  pid=$(webkit_process WebKitWebProces) || fail "no web process"
  now_ms
  kill -KILL "$pid"
}
