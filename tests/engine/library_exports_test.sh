#!/usr/bin/env bash
# What the module and the engine export. The module: its entry point and no other function. Both:
# every object of which the engine, the host and the module must share one copy (the unique
# objects of templates and inline functions: the loop's service keys, Asio's error categories),
# since two copies would split the loop's bookkeeping and make equal error codes compare unequal.
#   library_exports_test.sh MODULE ENGINE MODULE_ARCHIVE...
set -euo pipefail
module=$1 engine=$2
shift 2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
exported() { nm -D --defined-only "$1" | awk '{print $3}' | sort -u; }

module_exports=$(exported "$module")
grep -qx vavederezo_app_main <<<"$module_exports" || fail "the module does not export vavederezo_app_main"
functions=$(nm -D --defined-only "$module" | awk '($2 == "T" || $2 == "W") && $3 != "vavederezo_app_main" {print $3}')
[ -z "$functions" ] || fail "the module exports $(wc -l <<<"$functions") functions, among them: $(head -3 <<<"$functions" | c++filt | tr '\n' ' ')"

# Every unique object of the module's archives that the module contains is in its dynamic table.
contained=$(nm --defined-only "$module" | awk '{print $3}' | sort -u)
unique=$(nm --defined-only --extern-only --format=posix "$@" | awk '$2 == "u" {print $1}' | sort -u)
hidden=$(comm -12 <(echo "$unique") <(echo "$contained") | comm -23 - <(echo "$module_exports"))
[ -z "$hidden" ] || fail "the module keeps shared objects to itself: $(head -3 <<<"$hidden" | c++filt | tr '\n' ' ')"

# The engine's side of the same objects.
engine_exports=$(exported "$engine")
for object in _ZZN4asio15system_categoryEvE8instance \
    _ZN4asio6detail10call_stackINS0_14thread_contextENS0_16thread_info_baseEE4top_E; do
  grep -qx "$object" <<<"$engine_exports" || fail "the engine does not export $(c++filt "$object")"
done
[ $failed -eq 0 ] && echo "module: $(wc -l <<<"$module_exports") exports; engine: $(wc -l <<<"$engine_exports")"
exit $failed
