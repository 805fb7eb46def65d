#!/usr/bin/env bash
# README's set-up as a new user meets it: on a new Debian system made with
# mmdebstrap (Debian: mmdebstrap), where apt installs no recommended
# packages, as a user who is not root (with sudo), with a release's source
# archive and its checksum in the home folder (no git), it runs the
# transcripts of README's Set-up section as they are written there, in order
# (python3 -m release transcripts). Then README's
# Node.js command, as written, on the release's web ZIP, with that Debian's
# Node.js. One new root for each Debian suite named, side by side; each is
# thrown away afterwards; it all runs in a mount and a process namespace of
# its own (.ci/own-namespace.sh), so that no root or mount outlives the run,
# or, after a SIGKILL, the next one.
#
#   .ci/readme-setup.sh RELEASE_DIR SUITE...
#
# Run as root (mmdebstrap's root mode, chroot).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
self="$source_dir/.ci/readme-setup.sh"
expected="$source_dir/tests/expected/output.txt"

# A command as the user in the root, from a folder of the home (the home
# itself for README's download folder): --as-user ROOT FOLDER COMMAND.
if [[ ${1:-} == --as-user ]]; then
  [[ ${TRANSCRIPT_PLACE:-} != download ]] || set -- "$1" "$2" . "$4"
  exec "$source_dir/.ci/new-user.sh" run "$2" "$3" "$4"
fi

# In the root, as mmdebstrap's customize hook: --in-root ROOT ARCHIVE WEB_ZIP.
if [[ ${1:-} == --in-root ]]; then
  root=$2 archive=$3 web=$4
  top=$(basename "$archive" .tar.gz)
  # A terminal of its own for the user, as a login gives one: the devpts
  # that mmdebstrap mounts gives every terminal to the group tty.
  mount -t devpts -o newinstance,ptmxmode=666,mode=620 devpts "$root/dev/pts"
  trap 'umount "$root/dev/pts"' EXIT
  echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/99no-recommends"
  # The user, with the source archive and its checksum, downloaded.
  "$source_dir/.ci/new-user.sh" make "$root" "$archive" "$archive.sha256"
  # as_user COMMAND: the command as the user, from the home folder.
  as_user() { "$self" --as-user "$root" . "$1"; }
  # README's Set-up section, as the archive holds it: its transcripts, in
  # the download folder and in the tree unpacked there.
  tar -xzOf "$archive" "$top/README.md" >"$root/tmp/README.md"
  env -C "$source_dir" python3 -m release transcripts --place download,source "$root/tmp/README.md" \
    "$self" --as-user "$root" "$top"
  # README's Node.js command, as its transcript gives it, on the released web ZIP, with
  # this Debian's Node.js (18 on Debian 12, 20 on 13).
  command=$(env -C "$source_dir" python3 -m release readme "$root/home/user/$top/README.md" |
    grep -x 'sh [^ ]*-web/elaborazioni') || true
  [[ -n $command ]] || { echo "readme-setup: README gives no command for the web ZIP's launcher" >&2 && exit 1; }
  cp "$web" "$root/home/user/"
  chroot "$root" chown user:user "/home/user/${web##*/}"
  as_user "unzip -q ${web##*/}"
  echo "== $command (Node.js $(chroot "$root" node --version))"
  as_user "$command </dev/null" >"$root/tmp/output" 2>"$root/tmp/errors" ||
    { cat "$root/tmp/errors" && echo "readme-setup: '$command' failed" >&2 && exit 1; }
  if ! cmp -s "$root/tmp/output" "$expected" || [[ -s $root/tmp/errors ]]; then
    od -c "$root/tmp/output" | head -n 5 && cat "$root/tmp/errors"
    echo "readme-setup: '$command' did not write the program's two lines alone" >&2
    exit 1
  fi
  echo "   (the program's two lines, and nothing on stderr)"
  exit 0
fi

[[ $(id -u) == 0 ]] || { echo "readme-setup: run it as root (mmdebstrap's root mode)" >&2 && exit 2; }
source "$source_dir/.ci/own-namespace.sh"
in_own_namespace readme "$@"
shift 2
dist=$(realpath "${1:?name a release folder}")
shift
# The source archive, as the release's build record names it.
records=("$dist"/*.buildinfo)
archive=""
[[ -f ${records[0]} ]] && archive="$dist/$(sed -n 's/^Source-Archive: [0-9a-f]* //p' "${records[0]}")"
[[ -f $archive ]] || { echo "readme-setup: $dist holds no source archive that a build record names" >&2 && exit 1; }
webs=("$dist"/*-web.zip)
[[ -f ${webs[0]} ]] || { echo "readme-setup: $dist holds no web ZIP" >&2 && exit 1; }
trap 'rm -rf "$work"' EXIT

pids=()
for suite; do
  (
    mapfile -t apt_sources < <("$source_dir/packaging/release/debian-sources.sh" "$suite")
    ((${#apt_sources[@]})) || exit 1
    start=$SECONDS
    mmdebstrap --mode=root --variant=apt --include=sudo,passwd,nodejs,unzip \
      --customize-hook="${self@Q} --in-root \"\$1\" ${archive@Q} ${webs[0]@Q}" "$suite" /dev/null "${apt_sources[@]}"
    echo "-- $suite: $((SECONDS - start)) s"
  ) >"$work/$suite.log" 2>&1 &
  pids+=("$!")
done
# Each root by its process: `wait -n` can miss one that ended before it.
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
for suite; do
  echo "== Debian $suite"
  cat "$work/$suite.log"
done
exit "$failed"
