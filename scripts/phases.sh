# Phases of a long script, each timed.  Sourced by the test scripts.
#
#   phase <name> <command...>
#       runs the command (a program or a function of the script) in a
#       subshell with errexit on, prints "=== phase <name>: <seconds> s"
#       and keeps the figure; a failure ends the script with its status
#   phase_background <name> <program...>
#       starts a program as a phase in the background, at a lower priority
#       (nice 10), so that it takes only what processors the phases in the
#       foreground leave idle (their tests keep their timing); its output
#       goes to build-logs/<name>.log
#   phase_wait <name>
#       waits for a background phase and records it as any phase (its time
#       from its start to its end); a failure prints the end of its log and
#       ends the script
#
# When the script ends, for whatever reason, every background phase still
# running is stopped (its whole process group) and waited for, and the
# table of the phases so far is printed with the total.

phase_names=()
phase_seconds=()
phase_results=()
phase_started_at=$SECONDS
phase_logs="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-logs"
declare -A phase_background_pids=()

phase_record() {  # phase_record <name> <seconds> <status>
  phase_names+=("$1")
  phase_seconds+=("$2")
  if [ "$3" = 0 ]; then
    phase_results+=(ok)
    echo "=== phase $1: $2 s" >&2
  else
    phase_results+=("FAILED (status $3)")
    echo "=== phase $1: $2 s, FAILED (status $3)" >&2
  fi
}

phase() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "=== phase $name" >&2
  set +e
  (set -e; "$@")
  status=$?
  set -e
  phase_record "$name" $((SECONDS - start)) "$status"
  [ "$status" = 0 ] || exit "$status"
}

phase_log_name() { echo "$phase_logs/${1//[^A-Za-z0-9_.-]/_}"; }

phase_background() {
  local name=$1 log
  shift
  log=$(phase_log_name "$name")
  mkdir -p "$phase_logs"
  echo "=== phase $name: started in the background (log: $log.log)" >&2
  # A process group of its own (setsid), so that all of it can be stopped;
  # it writes its status and time beside its log when it ends.  A new
  # session is a scheduling group of its own on Linux (autogroup), whose own
  # priority decides against the other groups: it is lowered too.
  setsid nice -n 10 bash -c '{ [ -w /proc/self/autogroup ] && echo 10 >/proc/self/autogroup; } 2>/dev/null
    start=$SECONDS; "${@:2}"; status=$?; echo "$status $((SECONDS - start))" >"$1.result"; exit $status' \
    phase "$log" "$@" >"$log.log" 2>&1 </dev/null &
  phase_background_pids[$name]=$!
}

phase_wait() {
  local name=$1 log status=0 result
  log=$(phase_log_name "$name")
  wait "${phase_background_pids[$name]}" || status=$?
  unset "phase_background_pids[$name]"
  result=$(cat "$log.result" 2>/dev/null || echo "$status 0")
  phase_record "$name (in the background)" "${result#* }" "$status"
  if [ "$status" != 0 ]; then
    echo "=== the end of $log.log:" >&2
    tail -n 60 "$log.log" >&2
    exit "$status"
  fi
}

phases_summary() {
  local status=$? i pid
  for pid in "${phase_background_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${phase_background_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ ${#phase_names[@]} -gt 0 ] || return "$status"
  {
    echo "=== time per phase"
    for i in "${!phase_names[@]}"; do
      printf '  %-40s %6d s  %s\n' "${phase_names[$i]}" "${phase_seconds[$i]}" "${phase_results[$i]}"
    done
    printf '  %-40s %6d s  (%dm%02ds)%s\n' total $((SECONDS - phase_started_at)) \
      $(((SECONDS - phase_started_at) / 60)) $(((SECONDS - phase_started_at) % 60)) \
      "$([ "$status" = 0 ] || echo ", ended with status $status")"
  } >&2
  return "$status"
}
trap phases_summary EXIT
