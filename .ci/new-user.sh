#!/usr/bin/env bash
# The user of CI's new Debian roots, as README's commands meet a user: not
# root, with sudo, in a login's environment. Run as root, outside the root.
#
#   .ci/new-user.sh make ROOT [FILE...]
#   .ci/new-user.sh run ROOT FOLDER COMMAND
#
# make adds the user, with FILEs in the home, as downloaded, and what the
# user types: yes to apt's question, then Enter. run runs COMMAND in bash as
# the user, from FOLDER of the home (. for the home itself), with that
# answer on stdin; ELABORAZIONI_ADDRESS, where it is set, is the user's too.
set -euo pipefail
root=${2:?name the root}
case ${1:-} in
make)
  chroot "$root" useradd --create-home --shell /bin/bash user
  echo 'user ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/user"
  echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
  echo y >"$root/tmp/answer"
  for file in "${@:3}"; do
    cp "$file" "$root/home/user/"
    chroot "$root" chown user:user "/home/user/${file##*/}"
  done
  ;;
run)
  exec chroot "$root" runuser -u user -- env -i HOME=/home/user USER=user LOGNAME=user SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM=dumb \
    ${ELABORAZIONI_ADDRESS:+ELABORAZIONI_ADDRESS="$ELABORAZIONI_ADDRESS"} \
    bash -c "cd ~/${3@Q} && $4" <"$root/tmp/answer"
  ;;
*)
  echo "new-user: usage: new-user.sh make ROOT [FILE...] | run ROOT FOLDER COMMAND" >&2
  exit 2
  ;;
esac
