#!/usr/bin/env bash
# Measures how soon the page is back after its web process was killed: from the SIGKILL to the
# page painted again (two animation frames) with a bridge call answered, as the page itself
# reports it, for a fresh shell each round (each kill is the page's first death). Goal: 1500 ms;
# exits 1 when the median misses it. Needs a display: run it through tests/e2e/with-gui-env.
#   tests/e2e/with-gui-env benchmarks/gui/measure_crash_recovery.sh [ROUNDS] [HOST_BINARY] [APP_MODULE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
rounds=${1:-8}
host=${2:-$root/build/bin/vavederezo}
module=${3:-$root/build/bin/data/app.so}
source "$root/tests/e2e/shell_test_lib.sh" crash-bench
source "$root/tests/e2e/crash_test_lib.sh"
goal_ms=1500

base=$work
results=()
for round in $(seq 1 "$rounds"); do
  work="$base/round$round"
  mkdir -p "$work"
  start_crash_shell "$host" "$module"
  sleep 1  # settled: the page's first load is done
  killed=$(kill_page_process)
  wait_for_answers 2 15
  results+=($(( $(answer_time 2) - killed )))
  echo "round $round: ${results[-1]} ms"
  kill -TERM "$shell"
  wait "$shell" 2>/dev/null || true
done
work=$base

sorted=($(printf '%s\n' "${results[@]}" | sort -n))
median=${sorted[$(( (${#sorted[@]} - 1) / 2 ))]}
echo "kill of the web process -> page painted with a working bridge: median ${median} ms," \
  "min ${sorted[0]} ms, max ${sorted[-1]} ms over ${#sorted[@]} rounds (goal ${goal_ms} ms);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$median" -le "$goal_ms" ]
