# Sourced by the scripts: fw_step NAME COMMAND... runs one step and tells
# its seconds, also into $FW_STEP_LOG when set, so that .ci/run can end
# with every step's time.
fw_step() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  local seconds=$((SECONDS - start))
  echo "step: $name: ${seconds} s$( ((status)) && echo " (failed, exit $status)")"
  if [[ -n "${FW_STEP_LOG:-}" ]]; then
    printf '%s\t%s\t%s\n' "$name" "$seconds" "$status" >>"$FW_STEP_LOG"
  fi
  return "$status"
}
