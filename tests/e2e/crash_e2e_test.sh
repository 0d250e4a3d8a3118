#!/usr/bin/env bash
# The page's process killed under the real module in the real host (run by with-gui-env): after
# a SIGKILL of WebKit's network process the page goes on; after one of its web process the page is
# loaded again at once and answers through the bridge; dying again soon after each reload, it waits
# 5 s, then 30 s; the fourth death shows the local page, whose button brings the page back.
#   crash_e2e_test.sh HOST_BINARY APP_MODULE
set -euo pipefail
host=${1:?host binary}
module=${2:?application module}
source "$(dirname "$0")/shell_test_lib.sh" crash-e2e
source "$(dirname "$0")/crash_test_lib.sh"

start_crash_shell "$host" "$module"
count() { grep -cxF "$1" "$work/shell.log" || true; }

# The network process: WebKit starts a new one for the next request, and the page goes on.
fetches=$(count "WebView console: LOG: e2e fetch 200")
kill -KILL "$(webkit_process WebKitNetworkPr)" || fail "no network process"
for _ in $(seq 1 200); do
  [ "$(count "WebView console: LOG: e2e fetch 200")" -gt $((fetches + 1)) ] && break
  sleep 0.05
done
[ "$(count "WebView console: LOG: e2e fetch 200")" -gt $((fetches + 1)) ] ||
  fail "the page's requests did not work again after the network process was killed"
[ "$(count "trace: page process died $address: The page's process crashed")" -eq 0 ] ||
  fail "the network process's end was taken for the page's"

# First death: at once, with a working bridge.
killed=$(kill_page_process)
wait_for_answers 2 10
back=$(answer_time 2)
[ "$back" -gt "$killed" ] || fail "the page answered before it was killed"
echo "crash recovery: the page painted and answered through the bridge $((back - killed)) ms after the kill"
wait_for "trace: page process died $address: The page's process crashed"
wait_for "trace: page reloaded at once $address"
wait_for "trace: page back $address"
[ "$(count "trace: load finished about:blank")" -eq 0 ] || fail "a page of ours stood in for the page"

# Dying again soon after each reload: 5 s, then 30 s.
for wait in 5 30; do
  killed=$(kill_page_process)
  wait_for "trace: page reload in $wait s $address"
  n=$(( $(answers) + 1 ))
  wait_for_answers "$n" $((wait + 15))
  back=$(answer_time "$n")
  [ $((back - killed)) -ge $((wait * 1000)) ] || fail "reloaded $((back - killed)) ms after death, before $wait s"
done

# The fourth death within ten minutes: the local page, then its button loads the page again.
wait_for "trace: page back $address"
shown_before=$(count "trace: load finished about:blank")
kill_page_process >/dev/null
wait_for "trace: page keeps failing: local page shown, next attempt in 60 s $address"
for _ in $(seq 1 200); do
  [ "$(count "trace: load finished about:blank")" -gt "$shown_before" ] && break
  sleep 0.05
done
[ "$(count "trace: load finished about:blank")" -gt "$shown_before" ] || fail "the local page was not shown"
wait_for "trace: web view drawn from its first frame about:blank"
n=$(( $(answers) + 1 ))
backs=$(count "trace: page back $address")
pressed=$(now_ms)
window=$(xdotool search --sync --onlyvisible --name '^Vavederezo$' | head -1)
# The button is the page's only link: Tab reaches it, Return follows it.
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key Tab
sleep 0.3
xdotool key Return
wait_for_answers "$n" 10
[ $(( $(answer_time "$n") - pressed )) -lt 50000 ] || fail "the page came back by the next attempt, not the button"
[ "$(count "trace: page back $address")" -gt "$backs" ] || fail "no trace of the page's return"
[ "$(count "trace: page reloaded $address")" -eq 2 ] || fail "an attempt was made although the button brought the page back"
echo "crash recovery end to end: passed"
