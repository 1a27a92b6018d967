# Sourced by the scripts: fw_step NAME COMMAND... runs one step and tells
# its seconds, also into $FW_STEP_LOG when set, so that .ci/run can end
# with every step's time. The step runs where errexit does not reach, so
# a step chains its commands itself.
fw_step() {
  local fw_step_name=$1 fw_step_start=$SECONDS fw_step_status=0
  shift
  "$@" || fw_step_status=$?
  local seconds=$((SECONDS - fw_step_start))
  echo "step: $fw_step_name: ${seconds} s$( ((fw_step_status)) && echo " (failed, exit $fw_step_status)")"
  if [[ -n "${FW_STEP_LOG:-}" ]]; then
    printf '%s\t%s\t%s\n' "$fw_step_name" "$seconds" "$fw_step_status" >>"$FW_STEP_LOG"
  fi
  return "$fw_step_status"
}
