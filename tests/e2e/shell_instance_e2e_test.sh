#!/usr/bin/env bash
# One shell per data folder, end to end (run by with-gui-env): a second start with the same data
# folder hands its arguments to the running shell and ends with 0 within a second, leaving one
# window, and the running shell's window comes to the front with the focus; a shell of another data
# folder runs beside it; a killed shell does not block the next start; a lock file that cannot be
# written and a shell that does not answer are said, within a few seconds, and start nothing.
#   shell_instance_e2e_test.sh HOST_BINARY TEST_MODULE
set -euo pipefail
host=${1:?host binary}
module=${2:?test application module}
source "$(dirname "$0")/shell_test_lib.sh" shell-instance-e2e

# The stand-in module; its front-end host is not there (the window is what counts here).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
make_module_folder "$port"
export VAVEDEREZO_MODULE_DIR="$work/module" VAVEDEREZO_TRACE=1

# Starts a shell on data folder $1 in the background, writing to $2; its pid in $started.
start_shell() {
  VAVEDEREZO_DATA_DIR="$1" "$host" >"$2" 2>&1 &
  started=$!
  pids+=($started)
}
# The visible windows titled Vavederezo, or those of pid $1.
windows() { xdotool search --all --onlyvisible ${1:+--pid "$1"} --name '^Vavederezo$' 2>/dev/null || true; }
window_count() { windows | grep -c . || true; }
# Runs a later start on data folder $1 with arguments $3...; its output in $2, its exit code in
# $later_status and its time in ms in $later_ms. `timeout` only keeps a hanging start from hanging
# the test.
later_start() {
  local folder=$1 out=$2
  shift 2
  local begin end
  begin=$(date +%s%N)
  set +e
  VAVEDEREZO_DATA_DIR="$folder" timeout 20 "$host" "$@" >"$out" 2>&1
  later_status=$?
  set -e
  end=$(date +%s%N)
  later_ms=$(( (end - begin) / 1000000 ))
}
# The position of X window $1 (decimal) among the root's children, top-most first.
stacking_position() {
  xwininfo -root -children | grep -E '^ +0x' | awk '{print $1}' | grep -nx "$(printf '0x%x' "$1")" | cut -d: -f1
}

start_shell "$work/a" "$work/shell.log"
shell=$started
wait_for "trace: main window shown"
[ "$(window_count)" -eq 1 ] || fail "one shell, $(window_count) windows"

# A second start with the same data folder: exits 0 within a second, its one line naming the
# running shell; the running shell logs the hand-over; still one window.
later_start "$work/a" "$work/later.log" --from-test "zweiter Start"
[ $later_status -eq 0 ] || fail "the second start ended with $later_status: $(cat "$work/later.log")"
[ $later_ms -lt 1000 ] || fail "the second start took $later_ms ms"
expected="Handed over to the shell already running for the data folder $work/a (pid $shell)"
[ "$(cat "$work/later.log")" = "$expected" ] || fail "the second start said: $(cat "$work/later.log")"
grep -qE '^A second start \(pid [0-9]+\) handed over its arguments \["--from-test","zweiter Start"\]: raising the window$' \
  "$work/shell.log" || fail "the running shell did not log the hand-over"
wait_for "trace: main window raised"
[ "$(window_count)" -eq 1 ] || fail "after a second start, $(window_count) windows"
echo "second start: exit 0 after $later_ms ms"

# Another data folder: a shell of its own beside the first; its window is raised and focused as a
# user would.
start_shell "$work/b" "$work/b.log"
other=$started
for _ in $(seq 1 300); do grep -qxF "trace: main window shown" "$work/b.log" && break; sleep 0.05; done
grep -qxF "trace: main window shown" "$work/b.log" || fail "the shell of another data folder did not start: $(cat "$work/b.log")"
for _ in $(seq 1 100); do [ "$(window_count)" -eq 2 ] && break; sleep 0.05; done
[ "$(window_count)" -eq 2 ] || fail "two data folders, $(window_count) windows"
first_window=$(windows "$shell" | head -1)
other_window=$(windows "$other" | head -1)
[ -n "$first_window" ] && [ -n "$other_window" ] || fail "windows of the two shells not found"
xdotool windowraise "$other_window" windowfocus --sync "$other_window"
[ "$(xdotool getwindowfocus)" = "$other_window" ] || fail "could not focus the other shell's window"
[ "$(stacking_position "$other_window")" -lt "$(stacking_position "$first_window")" ] ||
  fail "could not raise the other shell's window above the first"

# The first shell's second start raises and focuses the first window.
raised_before=$(grep -cxF "trace: main window raised" "$work/shell.log")
later_start "$work/a" "$work/later.log"
[ $later_status -eq 0 ] || fail "the second start ended with $later_status: $(cat "$work/later.log")"
for _ in $(seq 1 100); do
  [ "$(grep -cxF "trace: main window raised" "$work/shell.log")" -gt "$raised_before" ] && break
  sleep 0.05
done
for _ in $(seq 1 100); do [ "$(xdotool getwindowfocus)" = "$first_window" ] && break; sleep 0.05; done
[ "$(xdotool getwindowfocus)" = "$first_window" ] || fail "the first shell's window did not get the focus"
[ "$(stacking_position "$first_window")" -lt "$(stacking_position "$other_window")" ] ||
  fail "the first shell's window was not raised above the other"
[ "$(window_count)" -eq 2 ] || fail "after the raise, $(window_count) windows"
grep -qF "A second start" "$work/b.log" && fail "the other data folder's shell took a hand-over"

# A shell that is stopped holds its lock but does not answer: a start says so and ends with 1
# within a few seconds; nothing new appears.
kill -STOP "$other"
later_start "$work/b" "$work/later.log"
kill -CONT "$other"
[ $later_status -eq 1 ] || fail "a start beside a stopped shell ended with $later_status: $(cat "$work/later.log")"
[ $later_ms -lt 10000 ] || fail "a start beside a stopped shell took $later_ms ms"
grep -qxF "vavederezo: the shell already running for the data folder $work/b (pid $other) does not answer within 3000 ms; not starting a second one" \
  "$work/later.log" || fail "a start beside a stopped shell said: $(cat "$work/later.log")"
[ "$(window_count)" -eq 2 ] || fail "beside a stopped shell, $(window_count) windows"

# Killed: its lock goes with it, its socket file stays; the next start is the one shell, at once.
kill -KILL "$shell"
wait "$shell" 2>/dev/null || true
[ -S "$work/a/shell.socket" ] || fail "no socket file left by the killed shell"
start_shell "$work/a" "$work/shell.log"
shell=$started
wait_for "trace: main window shown"
grep -q "does not answer" "$work/shell.log" && fail "the killed shell blocked the next start"
later_start "$work/a" "$work/later.log"
[ $later_status -eq 0 ] || fail "a second start after the restart ended with $later_status: $(cat "$work/later.log")"
for _ in $(seq 1 100); do [ "$(window_count)" -eq 2 ] && break; sleep 0.05; done
[ "$(window_count)" -eq 2 ] || fail "after the restart, $(window_count) windows"

# A lock file that cannot be written: said, exit 1, no window.
mkdir -p "$work/c/shell.lock"
later_start "$work/c" "$work/later.log"
[ $later_status -eq 1 ] || fail "with an unwritable lock file the exit code is $later_status"
grep -qxF "vavederezo: cannot write the lock file $work/c/shell.lock: Is a directory (without it a second shell could run on the same data folder)" \
  "$work/later.log" || fail "with an unwritable lock file: $(cat "$work/later.log")"
[ "$(window_count)" -eq 2 ] || fail "with an unwritable lock file, $(window_count) windows"
echo "shell instance end to end: passed"
