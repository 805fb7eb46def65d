#!/usr/bin/env bash
# A signed release's apt repository as a user meets it: on new Debian
# systems made with mmdebstrap (Debian: mmdebstrap), one for each SUITE:ARCH
# named (a foreign ARCH runs under qemu-user), the release served from a
# local folder on a free port, a user who is not root (with sudo) runs
# README's apt transcripts as they are written (adding the repository,
# installing, running the program; then, with a newer version published the
# same way, upgrading; then removing it all). Between them, apt as root must
# refuse a changed package, a changed Release, one signed by another key
# and an unsigned one, each with apt's own error, and take the release as
# it is. Each system is thrown away afterwards; it all runs in a mount and
# a process namespace of its own (.ci/own-namespace.sh), so that no root,
# mount, server or registration outlives the run, or, after a SIGKILL, the
# next one.
#
#   .ci/apt-repository.sh RELEASE_DIR KEYS SUITE:ARCH...
#
# KEYS is the release's public key; gpg must hold its secret key, which
# signs the newer version. Run as root (mmdebstrap's root mode, chroot).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
self="$source_dir/.ci/apt-repository.sh"
# The release tool's apt repository, which the release makes with it.
repository() { env -C "$source_dir" python3 -m release apt-repository "$@"; }
expected="$source_dir/tests/expected/output.txt"
die() {
  echo "apt-repository: $*" >&2
  exit 1
}

# In the root, as mmdebstrap's customize hook: --in-root ROOT WORK.
if [[ ${1:-} == --in-root ]]; then
  root=$2 work=$3
  "$source_dir/.ci/new-user.sh" make "$root" "$work/KEYS"
  # The folder the address serves: `latest` names the release served now.
  served=$(mktemp -d "$work/served.XXXXXX")
  publish() { ln -sfn "$work/$1" "$served/latest"; }
  publish release
  PYTHONUNBUFFERED=1 python3 -m http.server --bind 127.0.0.1 --directory "$served" 0 >"$served.log" 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null || true' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9]*\) .*/\1/p' "$served.log")
    [[ -z $port ]] || break
    sleep 0.1
  done
  [[ -n $port ]] || die "the server did not start: $(cat "$served.log")"
  # The address, in the user's own variable, as README has it.
  export ELABORAZIONI_ADDRESS="http://127.0.0.1:$port/latest/"
  echo "-- the release served at $ELABORAZIONI_ADDRESS"
  user=("$source_dir/.ci/new-user.sh" run "$root" .)
  transcripts() {
    env -C "$source_dir" python3 -m release transcripts --place "$1" "$source_dir/README.md" "${user[@]}"
  }
  # refused FOLDER MESSAGE COMMAND: with FOLDER published, apt as root fails
  # with its status 100 and says MESSAGE (an extended regular expression).
  refused() {
    local status=0 output
    publish "$1"
    output=$(chroot "$root" sh -c "$3" 2>&1) || status=$?
    if ((status != 100)) || ! grep -qE "$2" <<<"$output"; then
      echo "apt took the $1 folder (status $status, not 100 with /$2/):"
      tail -n 8 <<<"$output"
      return 1
    fi
    echo "refused, the $1 folder: $(grep -m 1 -E "$2" <<<"$output")"
  }

  transcripts apt-add
  # The refusals, each from nothing, as when the repository is added (the
  # server would tell apt that a copy made in the same second is unchanged),
  # and of this repository alone (Debian's is in sources.list).
  only="-o Dir::Etc::SourceList=/dev/null -o APT::Get::List-Cleanup=false"
  update="rm -f /var/lib/apt/lists/127.0.0.1[:_]* && apt-get $only update"
  failed=0
  refused changed-package "Hash Sum mismatch" "apt-get install -y --reinstall elaborazioni" || failed=1
  refused changed-release "BADSIG|[Mm]anipulated|[Ii]nvalid signature|is not signed" "$update" || failed=1
  refused other-key "NO_PUBKEY|[Mm]issing key|is not signed" "$update" || failed=1
  refused unsigned "is not signed" "$update" || failed=1
  # And the check itself fails on the release as it is.
  if refused release "Hash Sum mismatch|BADSIG|[Mm]anipulated|NO_PUBKEY|[Mm]issing key|is not signed" \
    "$update && apt-get install -y --reinstall elaborazioni" >/dev/null; then
    echo "the refusal check passed on the release as it is" && failed=1
  fi
  ((!failed)) || die "apt took a folder it must refuse"
  publish release
  chroot "$root" sh -c "$update" >/dev/null

  publish newer
  transcripts apt-newer
  # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
  installed=$(chroot "$root" dpkg-query -W -f '${Version}' elaborazioni)
  [[ $installed == "$(cat "$work/newer/VERSION")" ]] || die "the upgrade left elaborazioni $installed"
  "${user[@]}" "elaborazioni </dev/null" >"$root/tmp/output"
  cmp -s "$root/tmp/output" "$expected" || die "the upgraded program does not print the two lines"
  echo "   upgraded to $installed, which prints the two lines"
  transcripts apt-remove
  status=$(chroot "$root" dpkg-query -W -f "\${db:Status-Status}" elaborazioni 2>/dev/null) || true
  [[ $status != installed ]] || die "elaborazioni is still installed"
  ! compgen -G "$root/var/lib/apt/lists/127.0.0.1*" >/dev/null || die "apt still lists the repository"
  echo "   removed, and apt no longer lists the repository"
  exit 0
fi

[[ $(id -u) == 0 ]] || die "run it as root (mmdebstrap's root mode)"
source "$source_dir/.ci/own-namespace.sh"
in_own_namespace apt "$@"
shift 2
(($# >= 3)) || die "usage: apt-repository.sh RELEASE_DIR KEYS SUITE:ARCH..."
dist=$(realpath "$1") keys=$(realpath "$2")
shift 2
for tool in mmdebstrap python3 apt-ftparchive gpg dpkg-deb; do
  command -v "$tool" >/dev/null || die "needs $tool"
done
[[ -f $dist/apt/InRelease && -f $dist/apt/Release.gpg ]] || die "$dist holds no signed apt repository (apt/InRelease)"
fingerprint=$(gpg --batch --with-colons --show-keys "$keys" | grep '^fpr:' | cut -d : -f 10 | sed -n 1p)
gpg --batch --list-secret-keys "$fingerprint" >/dev/null 2>&1 || die "gpg has no secret key of $keys to sign the newer version with"
pids=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  # Each root's build, its hook and its server, by process group, first.
  local pid
  for pid in ${pids[@]+"${pids[@]}"}; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in ${pids[@]+"${pids[@]}"}; do
    for _ in $(seq 40); do
      kill -0 -- "-$pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  [[ -z ${registered:-} || ! -e $registered ]] || echo -1 >"$registered"
  [[ -z ${mounted:-} ]] || umount "$mounted"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
chmod 0755 "$work"
cp "$keys" "$work/KEYS"

# The folders to serve: the release's .debs and repository as published,
# each fault in a copy, and a newer version, published the same way.
copy() {
  mkdir "$work/$1"
  cp "$dist"/*.deb "$work/$1/"
  cp -r "$dist/apt" "$work/$1/"
}
copy release
copy changed-package
for deb in "$work/changed-package"/*.deb; do
  # One byte in the middle, the size the same.
  size=$(stat -c %s "$deb")
  printf '\x00' | dd of="$deb" bs=1 seek=$((size / 2)) conv=notrunc status=none
done
copy changed-release
sed -i 's/^Label: elaborazioni$/Label: elaborazioni, changed/' "$work/changed-release/apt/InRelease" \
  "$work/changed-release/apt/Release"
copy unsigned
rm "$work/unsigned/apt/InRelease" "$work/unsigned/apt/Release.gpg"
copy other-key
(
  export GNUPGHOME="$work/other-gnupg"
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --passphrase '' --quick-gen-key "someone else <other@example.invalid>" ed25519 sign 1d 2>/dev/null
  repository --sign-with "someone else" "$work/other-key"
  gpgconf --kill all
)
# The newer version: each .deb as it is, but for the version, and the
# repository made and signed by the release tool's own script.
mkdir "$work/newer"
version=$(dpkg-deb -f "$(compgen -G "$dist/*.deb" | head -n 1)" Version)
newer="${version%.*}.$((${version##*.} + 1))"
echo "$newer" >"$work/newer/VERSION"
for deb in "$dist"/*.deb; do
  rm -rf "$work/unpacked"
  dpkg-deb -R "$deb" "$work/unpacked"
  sed -i "s/^Version: .*/Version: $newer/" "$work/unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz -b "$work/unpacked" \
    "$work/newer/elaborazioni_${newer}_$(dpkg-deb -f "$deb" Architecture).deb" >/dev/null
done
rm -rf "$work/unpacked"
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$dist"/*.buildinfo)
SOURCE_DATE_EPOCH=$((epoch + 86400)) repository "$work/newer"
repository --sign-with "$fingerprint" "$work/newer"
echo "-- published for the roots: the release, $newer, and four folders apt must refuse"

# A foreign architecture runs under qemu-user: the kernel starts its
# programs with a static qemu, which it opens at once (flag F), so that it
# runs in the root too, with the rights of the program it runs (C, for
# sudo). The registration is this run's own, under a name of its own, so
# that nothing else's is changed; it goes when this ends, or, after a
# SIGKILL, with the next run; and mmdebstrap, which would look for one by
# its own name, is told not to. binfmt_misc is mounted in this run's own
# mount namespace.
registered="" mounted="" emulated=()
for system; do
  arch=${system#*:}
  [[ $arch != "$(dpkg --print-architecture)" && -z $registered ]] || continue
  [[ $arch == arm64 ]] || die "no emulator is set up here for $arch"
  if ! mountpoint -q /proc/sys/fs/binfmt_misc; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || die "cannot mount binfmt_misc, with which an $arch root runs"
    mounted=/proc/sys/fs/binfmt_misc
  fi
  (cd "$work" && apt-get download -q qemu-user-static >download.log 2>&1) ||
    die "could not download qemu-user-static: $(tail -n 3 "$work/download.log")"
  dpkg-deb -x "$work"/qemu-user-static_*.deb "$work/qemu"
  magic=$(cut -d : -f 5,6 /usr/lib/binfmt.d/qemu-aarch64.conf 2>/dev/null) ||
    die "no binfmt description of qemu-aarch64 (Debian: qemu-user-binfmt)"
  name="elaborazioni-aarch64-run-$(cat "$work/.run")"
  echo ":$name:M::$magic:$work/qemu/usr/bin/qemu-aarch64-static:OCF" >/proc/sys/fs/binfmt_misc/register
  registered=/proc/sys/fs/binfmt_misc/$name
  emulated=(--skip=check/qemu)
done

# Each root in a process group of its own (job control), which the way
# out stops whole.
set -m
for system; do
  suite=${system%:*} arch=${system#*:}
  (
    mapfile -t apt_sources < <("$source_dir/packaging/release/debian-sources.sh" "$suite")
    ((${#apt_sources[@]})) || exit 1
    start=$SECONDS
    foreign=()
    [[ $arch == "$(dpkg --print-architecture)" ]] || foreign=("${emulated[@]}")
    mmdebstrap --mode=root --variant=apt --architectures="$arch" --include=sudo,passwd,gpg "${foreign[@]}" \
      --customize-hook="${self@Q} --in-root \"\$1\" ${work@Q}" "$suite" /dev/null "${apt_sources[@]}"
    echo "-- $suite $arch: $((SECONDS - start)) s"
  ) >"$work/$suite-$arch.log" 2>&1 </dev/null &
  pids+=("$!")
done
set +m
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
for system; do
  echo "== Debian ${system%:*} on ${system#*:}"
  cat "$work/${system%:*}-${system#*:}.log"
done
exit "$failed"
