#!/usr/bin/env bash
# The Debian packages on this machine, as a shop installs them: lintian, apt-get install, the
# installed headless runner and shell from /usr/bin (module, /etc settings, window under Xvfb), the
# user unit, removal (settings kept) and purge (settings gone).
# This installs into the real /usr and /etc. Whatever happens, the machine is left as it was: a
# vavederezo found installed (or removed with its settings kept) is put back that way with its
# settings file, from the packages under test.
#   deb_install_test.sh PACKAGE_DIR
set -euo pipefail
packages=$(cd "${1:?folder with the .deb files}" && pwd)
readonly settings=/etc/vavederezo/settings.json
readonly window_limit=60

shell_deb=$(ls "$packages"/vavederezo_*.deb)
tools_deb=$(ls "$packages"/vavederezo-tools_*.deb)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o APT::Sandbox::User=root "$@"; }
# "ii" installed, "rc" removed with its settings kept, "" absent.
package_state() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true)
  case "$state" in ii*|rc*) echo "${state:0:2}" ;; *) echo "" ;; esac
}

work=$(mktemp -d /tmp/vavederezo-deb.XXXXXX)
pids=()
lintian_pid=""
shell_before=$(package_state vavederezo)
tools_before=$(package_state vavederezo-tools)
[ ! -f "$settings" ] || cp -p "$settings" "$work/settings.before"

restore() {
  local status=$?
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "-${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$lintian_pid" ] || { kill -TERM -- "-$lintian_pid" 2>/dev/null; wait "$lintian_pid" 2>/dev/null; } || true
  [ ! -f "$work/app.so" ] || $sudo mv "$work/app.so" /usr/lib/vavederezo/data/app.so 2>/dev/null || true
  local present=()
  for p in vavederezo-tools vavederezo; do [ -z "$(package_state $p)" ] || present+=("$p"); done
  [ ${#present[@]} -eq 0 ] || $sudo dpkg --purge "${present[@]}" >/dev/null 2>&1 || true
  if [ -n "$shell_before" ]; then
    local debs=("$shell_deb")
    [ "$tools_before" != "ii" ] || debs+=("$tools_deb")
    apt_get install --no-install-recommends --allow-downgrades "${debs[@]}" >/dev/null 2>&1 || true
    [ ! -f "$work/settings.before" ] || $sudo cp -p "$work/settings.before" "$settings" || true
    [ "$shell_before" != "rc" ] || $sudo dpkg --remove vavederezo >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  [ $status -eq 0 ] || echo "package test: failed; the machine is back as it was" >&2
  exit $status
}
trap restore EXIT
trap 'exit 130' INT TERM

fail() { echo "package test: $*" >&2; exit 1; }

# Runs the installed headless runner with one call; its replies in $work/out, its console in
# $work/err. The user's folders are the test's own, so nothing lands in the real home.
home="$work/home"
mkdir -p "$home"
as_user() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u VAVEDEREZO_SETTINGS \
    -u VAVEDEREZO_MODULE_DIR HOME="$home" VAVEDEREZO_DATA_DIR="$work/data" "$@"
}
headless() {
  echo '{"id": 1, "call": "device_identifier", "args": []}' |
    as_user /usr/bin/vavederezo-headless >"$work/out" 2>"$work/err"
}
expect_host() {
  grep -qF "{\"load\":\"https://$1\"}" "$work/out" || fail "$2: no load of https://$1: $(cat "$work/out" "$work/err")"
  grep -q '"id":1,"reply":{"status":200,"device_uuid":"' "$work/out" || fail "$2: no device identifier: $(cat "$work/out")"
}

# A clean start: whatever an earlier run or a shop left is back at the end.
if [ -n "$shell_before$tools_before" ]; then
  $sudo dpkg --purge vavederezo-tools vavederezo >/dev/null
fi

# lintian reads only the files; it runs beside the rest and is waited for at the end.
setsid lintian --fail-on error,warning "$shell_deb" "$tools_deb" >"$work/lintian.log" 2>&1 &
lintian_pid=$!

apt_get install --no-install-recommends "$shell_deb" "$tools_deb" >"$work/apt.log" 2>&1 ||
  fail "apt-get install: $(cat "$work/apt.log")"
for f in /usr/bin/vavederezo /usr/bin/vavederezo-headless /usr/bin/zvt-register-simulator \
         /usr/bin/opi-terminal-simulator /usr/bin/virtual-receipt-printer \
         /usr/lib/vavederezo/data/app.so /usr/lib/vavederezo/data/printer_profiles/default.json \
         /usr/share/applications/vavederezo.desktop "$settings"; do
  [ -f "$f" ] || fail "not installed: $f"
done
dpkg-query -W -f='${Conffiles}\n' vavederezo | grep -q " $settings " || fail "$settings is no conffile"
# As the user manager reads it; verify reports parse faults but still exits 0, so any line fails.
mkdir -m 700 "$work/run"
XDG_RUNTIME_DIR="$work/run" HOME="$home" systemd-analyze --user verify \
  /usr/lib/systemd/user/vavederezo.service >"$work/verify.log" 2>&1 || true
[ ! -s "$work/verify.log" ] || fail "the user unit does not verify: $(cat "$work/verify.log")"

# The untouched template: the build's hosts.
headless || fail "headless runner ended with $?: $(cat "$work/err")"
expect_host app.vavederezo.example "the template"

# The shop's settings in /etc; an update keeps them.
printf '{"productionHost": "counter.example"}\n' | $sudo tee "$settings" >/dev/null
headless || fail "headless runner with /etc settings ended with $?: $(cat "$work/err")"
expect_host counter.example "/etc settings"
apt_get install --reinstall --no-install-recommends "$shell_deb" >"$work/apt.log" 2>&1 ||
  fail "apt-get install --reinstall: $(cat "$work/apt.log")"
grep -q counter.example "$settings" || fail "the update replaced the shop's settings"

# Without its settings file the shell runs on the defaults and names the file.
$sudo mv "$settings" "$work/settings.shop"
headless || fail "headless runner without settings ended with $?: $(cat "$work/err")"
expect_host app.vavederezo.example "no settings file"
grep -qF "Settings file $settings cannot be read; using the defaults" "$work/err" ||
  fail "no line naming the missing settings file: $(cat "$work/err")"
$sudo mv "$work/settings.shop" "$settings"

# Without its module: exit code 1 and the path it tried.
$sudo mv /usr/lib/vavederezo/data/app.so "$work/app.so"
set +e
as_user /usr/bin/vavederezo-headless </dev/null >"$work/out" 2>"$work/err"
status=$?
set -e
$sudo mv "$work/app.so" /usr/lib/vavederezo/data/app.so
[ $status -eq 1 ] || fail "without its module the runner ended with $status"
grep -qF "/usr/lib/vavederezo/data/app.so" "$work/err" || fail "without its module: $(cat "$work/err")"

# The installed shell on a virtual display, until its window is on screen.
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
# setsid: the shell and WebKit's processes are one group, ended together.
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u VAVEDEREZO_SETTINGS -u VAVEDEREZO_MODULE_DIR \
  HOME="$home" VAVEDEREZO_DATA_DIR="$work/data" setsid /usr/bin/vavederezo >"$work/shell.log" 2>&1 &
pids+=($!)
shown=0
for _ in $(seq 1 $((window_limit * 10))); do
  if xwininfo -name Vavederezo 2>/dev/null | grep -q "IsViewable"; then shown=1; break; fi
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[ $shown -eq 1 ] || fail "the installed shell showed no window within $window_limit s: $(cat "$work/shell.log")"
kill -TERM -- "-${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'

# Removed: the programs go, the shop's settings stay. Purged: the settings go too.
apt_get remove vavederezo-tools vavederezo >"$work/apt.log" 2>&1 || fail "apt-get remove: $(cat "$work/apt.log")"
[ ! -e /usr/bin/vavederezo ] && [ ! -e /usr/lib/vavederezo ] || fail "apt-get remove left the programs"
grep -q counter.example "$settings" || fail "apt-get remove did not keep the shop's settings"
apt_get purge vavederezo >"$work/apt.log" 2>&1 || fail "apt-get purge: $(cat "$work/apt.log")"
[ ! -e /etc/vavederezo ] || fail "apt-get purge left /etc/vavederezo"
[ -z "$(package_state vavederezo)" ] || fail "vavederezo is still known after the purge"
wait $lintian_pid || { lintian_pid=""; fail "lintian found faults: $(cat "$work/lintian.log")"; }
lintian_pid=""
echo "package test: lintian clean; installed, run, removed and purged"
