# Shared by the scripts (sourced): steps that run quietly, showing their output only when they
# fail. On a terminal (and outside CI) the current step and its count ("[3/4] build 120/250") are
# shown.

corvanite_step=""
corvanite_step_ended=""

# Only inside a step, so scripts that call quiet on their own keep their plain output.
progress_shown() { [ -n "$corvanite_step" ] && [ -t 2 ] && [ -z "${CI:-}" ]; }

show_progress() {
  if progress_shown; then printf '\r\033[K%s %s' "$corvanite_step" "$1" >&2; fi
}
# Ends the progress line before other output.
clear_progress() {
  if progress_shown && [ -z "$corvanite_step_ended" ]; then printf '\r\033[K%s\n' "$corvanite_step" >&2; fi
  corvanite_step_ended=1
}

# step I N LABEL COMMAND...: runs COMMAND as step I of N.
step() {
  corvanite_step="[$1/$2] $3"
  corvanite_step_ended=""
  shift 3
  show_progress ""
  local status=0
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then clear_progress; fi
  corvanite_step=""
  return "$status"
}

# Runs a command into a log; on a terminal, shows the last "k/N" count written to the log
# (ninja's "[k/N]", CTest's "k/N Test").
run_logged() {
  local log=$1; shift
  if ! progress_shown; then
    "$@" >"$log" 2>&1
    return
  fi
  "$@" >"$log" 2>&1 &
  local pid=$! status=0
  while kill -0 "$pid" 2>/dev/null; do
    show_progress "$(grep -oE '^(\[[0-9]+/[0-9]+\]| *[0-9]+/[0-9]+ Test)' "$log" | tail -n 1 | grep -oE '[0-9]+/[0-9]+')"
    sleep 0.5
  done
  wait "$pid" || status=$?
  return "$status"
}

quiet() {
  local log=$1; shift
  if ! run_logged "$log" "$@"; then
    clear_progress
    echo "FAILED: $*" >&2
    tail -n 150 "$log" >&2
    return 1
  fi
}

# quiet_build LOG BUILD_DIR [ARGS...]: cmake --build, quietly.
quiet_build() {
  local log=$1 build=$2; shift 2
  quiet "$log" cmake --build "$build" -j "$(nproc)" "$@"
}

# Runs CTest, prints only failures and the closing summary.
run_ctest() {
  local build=$1; shift
  local log="$build/ctest.log" status=0
  run_logged "$log" ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "$@" || status=$?
  clear_progress
  if [ "$status" -ne 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log" >&2
    grep -B2 -A60 -E '\*\*\*(Failed|Timeout|Exception)|Failed  ' "$log" | tail -n 400 >&2 || true
  fi
  grep -E '^[0-9]+% tests passed' "$log" || tail -n 5 "$log"
  return "$status"
}
