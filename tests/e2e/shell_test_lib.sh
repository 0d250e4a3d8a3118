# Shared by the shell end-to-end scripts (sourced): a work folder removed at exit, the processes
# they start stopped at exit, and waiting for a line of the shell's output.
#   source shell_test_lib.sh NAME     -> $repo, $work, $pids, fail, wait_for
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d "/tmp/vavederezo-$1.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$work/shell.log" ] && cat "$work/shell.log" >&2; exit 1; }

# Waits for a whole line in $work/shell.log, at most $2 seconds (15 by default), while the shell
# ($shell) runs.
wait_for() {
  local limit=$(( ${2:-15} * 20 ))
  for _ in $(seq 1 "$limit"); do
    grep -qxF "$1" "$work/shell.log" && return 0
    kill -0 "$shell" 2>/dev/null || fail "the shell ended while waiting for: $1"
    sleep 0.05
  done
  fail "no line: $1"
}

# The module folder $work/module: $module as its app.so, both front-end hosts at localhost:$1.
make_module_folder() {
  mkdir -p "$work/module"
  ln -sf "$module" "$work/module/app.so"
  printf '{"productionHost": "localhost:%s", "developmentHost": "localhost:%s"}\n' "$1" "$1" \
    > "$work/module/settings.json"
}

# Starts the shell ($host) on $work/module with folders of its own, its console in
# $work/shell.log; $shell is its pid.
start_test_shell() {
  VAVEDEREZO_MODULE_DIR="$work/module" VAVEDEREZO_DATA_DIR="$work/data" VAVEDEREZO_TRACE=1 \
    XDG_DOCUMENTS_DIR="$work/documents" "$host" >"$work/shell.log" 2>&1 &
  shell=$!
  pids+=($shell)
}
