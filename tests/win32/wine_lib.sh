# Shared by the Windows test scripts (sourced): a Wine prefix (the caller's $WINEPREFIX, made by
# scripts/test once per run, or a fresh one of this script's own), a virtual display when none is
# set, a work folder, and cleanup of everything this script started.
#   source wine_lib.sh NAME   -> $repo, $work, $pids, fail, output, wait_for, winpath, close_host
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d "/tmp/vavederezo-$1.XXXXXX")
pids=()
cleanup() {
  # The Windows processes of this test first (the tests of a run share the prefix one after the
  # other, and Wine's desktop process stays bound to this test's display), then the display.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$work/shell.log" ] && cat "$work/shell.log" >&2; exit 1; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix"
  "$repo/tests/win32/wine-prefix" "$WINEPREFIX"
fi
export HOME="$WINEPREFIX/.home"

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
fi

# A Linux path as Windows programs under Wine read it (drive Z: is the Linux root).
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }

# The program's output without the carriage returns that Windows puts before each line feed.
output() { tr -d '\r' <"$work/shell.log"; }

# Waits for a whole line in $work/shell.log, at most $2 seconds (20 by default), while the
# program ($shell) runs.
wait_for() {
  local limit=$(( ${2:-20} * 20 ))
  for _ in $(seq 1 "$limit"); do
    output | grep -qxF "$1" && return 0
    kill -0 "$shell" 2>/dev/null || fail "the program ended while waiting for: $1"
    sleep 0.05
  done
  fail "no line: $1"
}

# Asks the window "Vavederezo" to close as its close button does (with window-probe.exe, $probe);
# the program ($shell) must end with code 0.
close_host() {
  wine "$probe" close Vavederezo || fail "no window to close"
  local status=0
  for _ in $(seq 1 200); do kill -0 "$shell" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$shell" 2>/dev/null && fail "the program did not end after its window was closed"
  wait "$shell" || status=$?
  [ $status -eq 0 ] || fail "closing the window ended the program with code $status"
}
