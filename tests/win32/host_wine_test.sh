#!/usr/bin/env bash
# The Windows host program under Wine, as a shop starts it: without its module it ends with code 1;
# with the module it shows the window "Vavederezo" once the first frame is drawn, the module sets
# the window up (minimum size, size, centred, shown, maximised), the loading indicator is drawn
# (no browser runtime under Wine) and comes to rest after its time until the pointer moves,
# closing the window ends it with code 0; a second start with the same data folder hands its
# arguments over and ends with 0, bringing the first window back; a killed program does not block
# the next start of its data folder, and another data folder runs beside it; a damaged settings file
# is named in a message box at start; with a broken browser runtime registered, the module's
# console line about it reaches standard output.
#   host_wine_test.sh HOST_EXE WINDOW_PROBE_EXE
set -euo pipefail
host=${1:?vavederezo.exe}
probe=${2:?window-probe.exe}
source "$(dirname "$0")/wine_lib.sh" host-wine

# No module: a message naming it and exit code 1.
mkdir -p "$work/empty"
set +e
VAVEDEREZO_MODULE_DIR="$(winpath "$work/empty")" wine "$host" >"$work/out" 2>"$work/err"
status=$?
set -e
[ $status -eq 1 ] || fail "without a module the exit code is $status: $(cat "$work/out" "$work/err")"
grep -qF "vavederezo: cannot load the application module $(winpath "$work/empty")\\app.so" "$work/err" ||
  fail "without a module: $(cat "$work/err")"

start_host() {
  VAVEDEREZO_TRACE=1 VAVEDEREZO_DATA_DIR="$(winpath "$work/data")" wine "$host" >"$work/shell.log" 2>"$work/err" &
  shell=$!
  pids+=($shell)
}

start_host
wait_for "trace: main window shown"
wait_for "trace: window maximised"

# The indicator was set up before the window appeared, then the module's window setup ran.
line() { output | grep -nxF "$1" | head -1 | cut -d: -f1; }
[ "$(line "trace: loading indicator shown")" -lt "$(line "trace: main window shown")" ] ||
  fail "the window appeared before its first frame"
previous=0
for step in "trace: window minimum size 600x450" "trace: window size 1280x720" \
            "trace: window centred at 320,180" "trace: window shown" "trace: window maximised"; do
  at=$(line "$step")
  [ -n "$at" ] || fail "no line: $step"
  [ "$at" -gt "$previous" ] || fail "out of order: $step"
  previous=$at
done

# What Windows reports about the window: maximised over the 1920 x 1080 screen, no smaller than
# 600 x 450, the view filling it; restored, 1280 x 720 centred, its client area the whole window
# (no title bar).
probe() { wine "$probe" "$1" Vavederezo | tr -d '\r' >"$work/window" || fail "no window titled Vavederezo"; }
expect_window() {
  for expected in "$@"; do
    grep -qxF "$expected" "$work/window" || fail "expected '$expected' in: $(cat "$work/window")"
  done
}
probe describe
expect_window "class: VavederezoHostWindow" "visible: 1" "maximised: 1" "client: 1920x1080" \
              "minimum: 600x450" "content: 0,0 1920x1080"
xwininfo -root -tree | grep -q '"Vavederezo"' || fail "no X window named Vavederezo"

# The loading indicator on the background: both colours on the screen.
import -window root "$work/screen.png"
colours=$(convert "$work/screen.png" -format %c histogram:info:-)
grep -qi "#1F2937" <<<"$colours" || fail "no background colour on screen: $colours"
grep -qi "#3A6D7A" <<<"$colours" || fail "no loading indicator on screen: $colours"

probe restore
expect_window "maximised: 0" "frame: 320,180 1280x720" "client: 1280x720" "content: 320,180 1280x720"

# A second start with the same data folder hands its arguments to the running program and ends
# with 0, without a window of its own; the running program's minimised window comes back to the
# front.
probe minimise
expect_window "minimised: 1"
begin=$(date +%s%N)
set +e
VAVEDEREZO_TRACE=1 VAVEDEREZO_DATA_DIR="$(winpath "$work/data")" timeout 60 wine "$host" --from-test "zweiter Start" \
  >"$work/later.log" 2>&1
status=$?
set -e
later_ms=$(( ($(date +%s%N) - begin) / 1000000 ))
[ $status -eq 0 ] || fail "the second start ended with $status: $(cat "$work/later.log")"
said=$(tr -d '\r' <"$work/later.log")
prefix="Handed over to the shell already running for the data folder $(winpath "$work/data") (pid "
[[ "$said" == "$prefix"* && "${said#"$prefix"}" =~ ^[0-9]+\)$ ]] || fail "the second start said: $said"
wait_for "trace: main window raised"
output | grep -qxE 'A second start \(pid [0-9]+\) handed over its arguments \["--from-test","zweiter Start"\]: raising the window' ||
  fail "the running program did not log the hand-over"
[ "$(wine "$probe" count Vavederezo | tr -d '\r')" = 1 ] || fail "a second start left $(wine "$probe" count Vavederezo) windows"
probe describe
expect_window "minimised: 0" "visible: 1" "foreground: 1"
echo "second start under Wine: exit 0 after $later_ms ms"

# Another data folder runs beside it; killed, it leaves its folder to the next start.
start_other() {
  VAVEDEREZO_TRACE=1 VAVEDEREZO_DATA_DIR="$(winpath "$work/other")" wine "$host" >"$work/other.log" 2>&1 &
  other=$!
  pids+=($other)
  for _ in $(seq 1 400); do tr -d '\r' <"$work/other.log" | grep -qxF "trace: main window shown" && return 0; sleep 0.05; done
  fail "the program of another data folder did not show its window: $(cat "$work/other.log")"
}
start_other
[ "$(wine "$probe" count Vavederezo | tr -d '\r')" = 2 ] || fail "two data folders, $(wine "$probe" count Vavederezo) windows"
kill -KILL "$other"
wait "$other" 2>/dev/null || true
start_other
grep -q "does not answer" "$work/other.log" && fail "the killed program blocked the next start"
[ "$(wine "$probe" count Vavederezo | tr -d '\r')" = 2 ] || fail "after the restart, $(wine "$probe" count Vavederezo) windows"
kill -KILL "$other"
wait "$other" 2>/dev/null || true

# No browser runtime: the module stays on its indicator and says nothing about it.
output | grep -q "Initialization error" && fail "an initialization error without a runtime"
close_host

# An indicator that nobody looks at comes to rest: after its time (1 s here, to the end of its
# wave) the program draws nothing more, until the pointer moves over the window.
printf '{"loadingIndicatorMovesForSeconds": 1}\n' >"$work/resting.json"
export VAVEDEREZO_SETTINGS="$(winpath "$work/resting.json")"
start_host
unset VAVEDEREZO_SETTINGS
wait_for "trace: loading indicator at rest"
output | grep -qxF "trace: loading indicator moving" && fail "the indicator moved again untouched"
wine "$probe" point Vavederezo || fail "no window to point at"
wait_for "trace: loading indicator moving"
for _ in $(seq 1 100); do
  [ "$(output | grep -cxF "trace: loading indicator at rest")" -ge 2 ] && break
  sleep 0.05
done
[ "$(output | grep -cxF "trace: loading indicator at rest")" -eq 2 ] || fail "the touched indicator did not rest again"
close_host

# A damaged settings file: once, at start, a message box names the file and the line of the fault.
# The program goes on with its defaults behind the box: its window appears while the box is open
# (the engine's loop runs inside the box's modal loop).
printf '{\n  "productionHost": "shop.example",\n}\n' >"$work/damaged.json"
export VAVEDEREZO_SETTINGS="$(winpath "$work/damaged.json")"
start_host
unset VAVEDEREZO_SETTINGS
notice=""
for _ in $(seq 1 400); do
  notice=$(wine "$probe" texts "Vavederezo settings" 2>/dev/null | tr -d '\r') && break
  kill -0 "$shell" 2>/dev/null || fail "the program ended instead of showing the settings notice"
  sleep 0.05
done
grep -qF "$(winpath "$work/damaged.json")" <<<"$notice" || fail "the notice does not name the file: $notice"
grep -qF "line 3" <<<"$notice" || fail "the notice does not name the line: $notice"
wait_for "trace: main window shown"
wine "$probe" close "Vavederezo settings" || fail "no settings notice to close"
close_host

# With a runtime registered as its updater leaves it (the folder of the current version), the
# module goes on to start the browser through the runtime's client library; this one is no
# library, and the module's console line tells so on standard output.
runtime_folder="$work/runtime/120.0.2210.91"
mkdir -p "$runtime_folder/EBWebView/x64"
echo "not a library" >"$runtime_folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
runtime='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
wine reg add "$runtime" /v EBWebView /t REG_SZ /d "$(winpath "$runtime_folder")" /f >/dev/null 2>&1
start_host
wait_for "trace: main window shown"
expected="Initialization error: The WebView2 runtime 120.0.2210.91 cannot be loaded: "
for _ in $(seq 1 400); do output | grep -qF "$expected" && break; sleep 0.05; done
output | grep -qF "$expected" || fail "no line starting: $expected"
close_host
wine reg delete "$runtime" /f >/dev/null 2>&1

echo "host under Wine: passed"
