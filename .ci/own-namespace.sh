# shellcheck shell=bash
# Sourced by the CI scripts that make roots, run as root. in_own_namespace
# NAME "$@" runs the script again in a mount and a process namespace of its
# own, so that nothing it mounts or starts outlives it, even a SIGKILL: the
# namespace's first process dies with it, and the kernel kills the rest.
# There it sets work to a new folder of the run's, marked with the run's
# id, under which mmdebstrap makes its roots (TMPDIR); the script's caller
# then drops the two words it added: shift 2. First it removes what runs
# that are gone left: their marked folders, and their binfmt registrations,
# each named with its run's id.

# run_id PID: the process and its start time, which tell it from a later
# one with the same number.
run_id() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -r -a stat <<<"$stat"
  echo "$1-${stat[19]}"
}
# gone RUN: no process runs with that id.
gone() {
  [[ $(run_id "${1%-*}") != "$1" ]]
}
in_own_namespace() {
  local name=$1 folder registration
  shift
  if [[ ${1:-} == --in-own-namespace ]]; then
    work=$2
    export TMPDIR="$work/tmp"
    return 0
  fi
  shopt -s nullglob
  for folder in "${TMPDIR:-/tmp}/elaborazioni-$name".*; do
    if [[ -f $folder/.run ]] && gone "$(cat "$folder/.run")"; then
      rm -rf --one-file-system "$folder" && echo "removed $folder, which a run that is gone left"
    fi
  done
  shopt -u nullglob
  # Registrations live in the kernel, not in a mount: read in a mount
  # namespace of this moment's.
  # shellcheck disable=SC2016 # the inner shell's words
  while read -r registration; do
    gone "${registration##*-run-}" || continue
    unshare --mount --propagation private sh -c 'mountpoint -q /proc/sys/fs/binfmt_misc ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && echo -1 >"/proc/sys/fs/binfmt_misc/$1"' _ \
      "$registration" && echo "removed the binfmt registration $registration, which a run that is gone left"
  done < <(
    # shellcheck disable=SC2016 # the inner shell's words
    unshare --mount --propagation private sh -c 'mountpoint -q /proc/sys/fs/binfmt_misc ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && ls /proc/sys/fs/binfmt_misc' | grep -- '-run-')
  folder=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-$name.XXXXXX")
  mkdir "$folder/tmp"
  run_id $$ >"$folder/.run"
  exec unshare --mount --propagation private --pid --fork --kill-child=KILL --mount-proc \
    "$0" --in-own-namespace "$folder" "$@"
}
