#!/usr/bin/env bash
# scripts/run as a newcomer first starts it: no display, empty browser data. The picture it
# writes must show the bridge console's content, not an empty window.
#   run_screenshot_test.sh APP_MODULE
set -euo pipefail
module=${1:?application module}
source "$(dirname "$0")/shell_test_lib.sh" run-screenshot

mkdir -p "$work/module"
ln -s "$module" "$work/module/app.so"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY VAVEDEREZO_RUN_DIR="$work/run" VAVEDEREZO_RUN_PORT=0 \
  VAVEDEREZO_MODULE_DIR="$work/module" VAVEDEREZO_SCREENSHOT="$work/screenshot.png" \
  "$repo/scripts/run" --screenshot-only >"$work/run.log" 2>&1
status=$?
set -e
cp "$work/run/shell.log" "$work/shell.log" 2>/dev/null || true
[ $status -eq 0 ] || fail "scripts/run ended with $status: $(cat "$work/run.log")"
[ -s "$work/screenshot.png" ] || fail "no screenshot: $(cat "$work/run.log")"
grep -q "no \"bridge console painted\"" "$work/run.log" && fail "the page never said it was painted"

colours=$(convert "$work/screenshot.png" -format %k info:)
[ "$colours" -gt 1 ] || fail "the screenshot is a single colour"
# The console's handler panels (#273244) are in the picture: the page's content, not only the
# window's background and the loading indicator.
convert "$work/screenshot.png" -format %c histogram:info:"$work/histogram"
grep -qi "#273244" "$work/histogram" ||
  fail "the screenshot shows no content of the bridge console ($colours colours)"
echo "scripts/run screenshot shows the page ($colours colours)"
