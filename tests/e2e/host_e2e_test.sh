#!/usr/bin/env bash
# The host program end to end (run by with-gui-env): refuses to start without a display or
# without its module, and with a module it shows the window "Vavederezo" once the first frame is
# drawn, with the page from the release channel's host loaded in it, and without a GL driver of its
# own while pages are drawn by the CPU.
#   host_e2e_test.sh HOST_BINARY TEST_MODULE
set -euo pipefail
host=${1:?host binary}
module=${2:?test application module}
source "$(dirname "$0")/shell_test_lib.sh" host-e2e

# No display: a message and exit code 1.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$host" >"$work/out" 2>"$work/err"
status=$?
set -e
[ $status -eq 1 ] || fail "without a display the exit code is $status"
grep -q "cannot open the display" "$work/err" || fail "without a display: $(cat "$work/err")"

# No module: a message naming it and exit code 1.
mkdir -p "$work/empty"
set +e
VAVEDEREZO_MODULE_DIR="$work/empty" "$host" >"$work/out" 2>"$work/err"
status=$?
set -e
[ $status -eq 1 ] || fail "without a module the exit code is $status"
grep -q "cannot load the application module $work/empty/app.so" "$work/err" ||
  fail "without a module: $(cat "$work/err")"

# The bridge console served like a shop's front-end.
"$repo/scripts/lib/https-server" "$repo/web" 0 "$VAVEDEREZO_E2E_CERTS" "$work/port" 2>"$work/https.log" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "the https server did not start"
port=$(cat "$work/port")
make_module_folder "$port"

start_test_shell

wait_for "trace: main window shown"
wait_for "trace: load finished https://localhost:$port/"
wait_for "WebView console: LOG: bridge console ready"
wait_for "trace: loading indicator hidden"

# The loading indicator was shown before the window, and hidden only once the page had loaded.
shown=$(grep -nxF "trace: loading indicator shown" "$work/shell.log" | head -1 | cut -d: -f1)
window=$(grep -nxF "trace: main window shown" "$work/shell.log" | head -1 | cut -d: -f1)
progress=$(grep -nxF "trace: progress 100 https://localhost:$port/" "$work/shell.log" | head -1 | cut -d: -f1)
hidden=$(grep -nxF "trace: loading indicator hidden" "$work/shell.log" | head -1 | cut -d: -f1)
[ "$shown" -lt "$window" ] || fail "the indicator was set up after the window appeared"
# The window is asked to appear before the browser starts its processes (which then start while
# the window draws its first frame).
environment=$(grep -n "^trace: browser environment created " "$work/shell.log" | head -1 | cut -d: -f1)
[ -n "$environment" ] && [ "$window" -lt "$environment" ] ||
  fail "the browser environment was created before the window was shown"
[ "$progress" -lt "$hidden" ] || fail "the indicator went away before progress reached 100"

# The window: title, and 1280 x 720 centred on the 1920 x 1080 screen (no window manager, so
# the maximise request of the window setup has no effect).
info=$(xwininfo -name Vavederezo) || fail "no window titled Vavederezo"
grep -q "Width: 1280" <<<"$info" || fail "window width: $info"
grep -q "Height: 720" <<<"$info" || fail "window height: $info"
grep -q "Absolute upper-left X:  320" <<<"$info" || fail "window x: $info"
grep -q "Absolute upper-left Y:  180" <<<"$info" || fail "window y: $info"
# Pages drawn by the CPU (the default): the shell loads no GL driver; the page's process keeps its
# own, and its environment does not carry the shell's switches.
maps=$(cat "/proc/$shell/maps")
grep -qE "_dri\.so|libGLX_mesa|libEGL_mesa" <<<"$maps" && fail "the shell loaded a GL driver: $(grep -E "_dri|mesa" <<<"$maps" | head -3)"
web=$(pgrep -P "$shell" -f WebKitWebProcess | head -1)
[ -n "$web" ] || fail "no web process under the shell"
grep -qE "_dri\.so|libEGL_mesa" "/proc/$web/maps" || fail "the page's process has no GL driver"
tr '\0' '\n' <"/proc/$web/environ" | grep -qE "^(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=" &&
  fail "the page's process got the shell's GL switches"
echo "host end to end: passed"
