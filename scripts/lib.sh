# Shared by the scripts: run a step quietly, showing its output only when it fails.
quiet() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    echo "FAILED: $*" >&2
    tail -n 150 "$log" >&2
    return 1
  fi
}

# Runs CTest, prints only failures and the closing summary.
run_ctest() {
  local build=$1; shift
  local log="$build/ctest.log" status=0
  ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log" >&2
    grep -B2 -A60 -E '\*\*\*(Failed|Timeout|Exception)|Failed  ' "$log" | tail -n 400 >&2 || true
  fi
  grep -E '^[0-9]+% tests passed' "$log" || tail -n 5 "$log"
  return "$status"
}
