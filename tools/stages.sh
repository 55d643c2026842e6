# shellcheck shell=bash
# Sourced by the test scripts: `stage NAME` starts a stage (ending the one before), `stage ""`
# ends the last, and `stage_times` prints how long each took. STAGE_PREFIX goes before the
# names as they are announced.
stage_list=() stage_name="" stage_start=$SECONDS
stage() {
    [[ -n $stage_name ]] && stage_list+=("$(printf '%6d s  %s' $((SECONDS - stage_start)) "$stage_name")")
    stage_name=$1 stage_start=$SECONDS
    [[ -n $1 ]] && echo "== ${STAGE_PREFIX:-}$1"
    return 0
}
stage_times() { printf '%s\n' "${stage_list[@]}"; }
