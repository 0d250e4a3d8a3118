#!/usr/bin/env bash
# The Windows installer under Wine, as a shop's administrator runs it: a silent install into
# Program Files (program, engine, data\, the commented settings template, Start-menu entry,
# uninstaller, the missing WebView2 runtime written to install.log); an update keeps the shop's
# settings.json; the installed program starts and shows its loading indicator; the uninstaller
# removes what was installed and leaves settings.json. The portable zip holds the same program.
#   installer_wine_test.sh SETUP_EXE PORTABLE_ZIP WINDOW_PROBE_EXE
set -euo pipefail
setup=${1:?setup.exe}
portable=${2:?portable zip}
probe=${3:?window-probe.exe}
source "$(dirname "$0")/wine_lib.sh" installer-wine
dir="$WINEPREFIX/drive_c/Program Files/vavederezo"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/vavederezo"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\vavederezo'
template="$repo/host/win32/installer/settings.json"
[ ! -e "$dir" ] || fail "the prefix already holds $dir"

python3 - "$portable" <<'PY' || fail "portable zip"
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
for name in ["vavederezo/vavederezo.exe", "vavederezo/vavederezo_engine.dll", "vavederezo/data/app.so",
             "vavederezo/data/printer_profiles/default.json", "vavederezo/data/settings.json"]:
    assert name in names, (name, sorted(names))
assert not any(n.endswith("-headless.exe") or "test" in n for n in names), sorted(names)
PY

wine "$setup" /S || fail "the silent install ended with code $?"
for file in vavederezo.exe vavederezo_engine.dll data/app.so data/printer_profiles/default.json \
            data/settings.json uninstall.exe install.log; do
  [ -f "$dir/$file" ] || fail "not installed: $file"
done
cmp -s "$dir/data/settings.json" "$template" || fail "settings.json is not the template"
[ -f "$menu/vavederezo.lnk" ] || fail "no Start-menu entry: $(ls -R "$WINEPREFIX/drive_c/ProgramData" 2>&1 | head -20)"
wine reg query "$key" /v QuietUninstallString 2>/dev/null | tr -d '\r' |
  grep -qF '"C:\Program Files\vavederezo\uninstall.exe" /S' || fail "no uninstall entry"
tr -d '\r' <"$dir/install.log" >"$work/install.log"
grep -qxF "The WebView2 runtime is not installed: vavederezo needs it to show the shop's pages." "$work/install.log" ||
  fail "no word about the WebView2 runtime: $(cat "$work/install.log")"

# The shop sets its front-end; an update must not touch it.
printf '// our shop\n{"productionHost": "shop.example"}\n' >"$dir/data/settings.json"
cp "$dir/data/settings.json" "$work/shop-settings.json"
wine "$setup" /S || fail "the update ended with code $?"
cmp -s "$dir/data/settings.json" "$work/shop-settings.json" || fail "the update replaced the shop's settings.json"
tr -d '\r' <"$dir/install.log" | grep -qxF 'Kept the existing data\settings.json' || fail "update: $(cat "$dir/install.log")"

# The installed program as the Start-menu entry starts it: no WebView2 under Wine, so the
# window shows the loading indicator.
(cd "$dir" && VAVEDEREZO_TRACE=1 wine "$dir/vavederezo.exe" >"$work/shell.log" 2>"$work/err") &
shell=$!
pids+=($shell)
wait_for "trace: loading indicator shown" 60
wait_for "trace: main window shown"
output | grep -q "Initialization error" && fail "an initialization error without a runtime"
close_host

wine "$dir/uninstall.exe" /S || fail "the uninstaller ended with code $?"
# It goes on from a copy of itself in the temporary folder: wait until it has finished.
for _ in $(seq 1 600); do [ -e "$dir/uninstall.exe" ] || break; sleep 0.1; done
wineserver -w
left=$(cd "$dir" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./data ./data/settings.json " ] || fail "the uninstaller left: $left"
cmp -s "$dir/data/settings.json" "$work/shop-settings.json" || fail "the shop's settings.json changed"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"

echo "installer under Wine: passed"
