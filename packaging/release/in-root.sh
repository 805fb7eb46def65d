#!/usr/bin/env bash
# Builds the release in a new Debian root and checks its packages there:
# run by python3 -m release make (release/make.py) as mmdebstrap's customize hook,
# outside the root, with the root's path as its one argument. It leaves the
# release in /release in the root, and its exit status is the build's and
# the checks'.
#
# From the environment: ELABORAZIONI_ARCHIVE, the source archive;
# ELABORAZIONI_ELSEWHERE=1 for a rebuild's other surroundings;
# ELABORAZIONI_BUILD_OPTIONS, the options of python3 -m release build;
# ELABORAZIONI_PACKAGE_CHECKS=0 to leave out the checks;
# ELABORAZIONI_LOGS, a folder outside the root for the build's logs; and
# SOURCE_DATE_EPOCH. Nothing else of this environment reaches the build.
set -euo pipefail
root=$1
archive=${ELABORAZIONI_ARCHIVE:?}
elsewhere=${ELABORAZIONI_ELSEWHERE:-0}

# Where and how the build runs; elsewhere, all of it differs, and the host
# name too: this script then runs again in a namespace of its own for it.
folder=/build mask=022 zone=UTC locale=C.UTF-8 user=root:root
if ((elsewhere)); then
  folder=/srv/somewhere/else mask=077 zone=Pacific/Chatham locale=C user=nobody:nogroup
  if [[ -z ${ELABORAZIONI_OWN_HOST_NAME:-} ]]; then
    exec unshare --uts env ELABORAZIONI_OWN_HOST_NAME=1 "$0" "$@"
  fi
  hostname elsewhere.invalid
fi

# On every way out, the build's logs leave the root, and what is mounted
# here is unmounted, before mmdebstrap takes the root away.
mounts=()
tree=${archive##*/}
tree=${tree%.tar.gz}
leave() {
  local mount
  if [[ -n ${ELABORAZIONI_LOGS:-} && -d $root$folder/$tree/build/release-work/logs ]]; then
    cp -R "$root$folder/$tree/build/release-work/logs/." "$ELABORAZIONI_LOGS/" || true
  fi
  for mount in ${mounts[@]+"${mounts[@]}"}; do
    umount "$mount" || true
  done
}
trap leave EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
mkdir -p "$root$folder"
if ((elsewhere)); then
  # A tmpfs, and a devpts of its own, where a user who is not root can open
  # a terminal: the one mmdebstrap mounts gives every terminal to uid 5.
  mount -t tmpfs tmpfs "$root$folder"
  mounts=("$root$folder")
  mount -t devpts -o newinstance,ptmxmode=666,mode=620 devpts "$root/dev/pts"
  mounts=("$root/dev/pts" "${mounts[@]}")
fi

umask "$mask"
mkdir -p "$root$folder/home" "$root$folder/run" "$root$folder/dist"
chmod 0700 "$root$folder/run"
cp "$archive" "$root$folder/"
# The certificates this machine trusts, so that npm in the root reaches the
# npm registry as this machine does, through any proxy it trusts; none of
# it reaches a package.
certificates=()
if [[ -f /etc/ssl/certs/ca-certificates.crt ]]; then
  cp /etc/ssl/certs/ca-certificates.crt "$root$folder/home/machine-certificates.crt"
  certificates=(NODE_EXTRA_CA_CERTS="$folder/home/machine-certificates.crt")
fi
tar -xzf "$archive" -C "$root$folder"
[[ $user == root:root ]] || chroot "$root" chown -R "$user" "$folder"

# What the checks run is there, or the release stops before the build.
if [[ ${ELABORAZIONI_PACKAGE_CHECKS:-1} == 1 ]]; then
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$folder/$tree/packaging/checks/check-packages.sh" --tools
fi
read -r -a options <<<"${ELABORAZIONI_BUILD_OPTIONS:-}"
# Each build on every processor: make's order does not reach the bytes.
chroot --userspec="$user" "$root" env -i -C "$folder" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  HOME="$folder/home" XDG_RUNTIME_DIR="$folder/run" LC_ALL="$locale" TZ="$zone" \
  CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" \
  SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:?}" PYTHONPATH="$folder/$tree" ${certificates[@]+"${certificates[@]}"} \
  /usr/bin/python3 -P -m release build "${options[@]}" \
  --source "$folder/${archive##*/}" "$folder/dist"

# The checks, on the packages as they will be published, as root, with
# only a loopback network of their own: the page's server and browsers
# meet nothing else, and nothing else answers on their ports.
if [[ ${ELABORAZIONI_PACKAGE_CHECKS:-1} == 1 ]]; then
  logs="$folder/$tree/build/release-work/logs"
  check() {
    echo "== $1"
    unshare --net chroot "$root" env -i -C "$folder" PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$folder/home" \
      LC_ALL=C.UTF-8 TZ=UTC bash -c 'ip link set lo up && exec "$@"' check "${@:2}" 2>&1 |
      tee "$root$logs/$1.log"
  }
  modules="$folder/$tree/build/release-work/wasm/web/npm/node_modules"
  check "check packages" "$folder/$tree/packaging/checks/check-packages.sh" --in-throwaway-root "$modules" \
    "$folder/dist"
  # And the same checks fail on packages with a fault planted in each.
  check "planted package faults" "$folder/$tree/tests/planted_faults.sh" --packages "$folder/$tree" \
    "$folder/dist" "$modules"
fi
# Out of the folder, which may be a tmpfs, before it is unmounted.
mkdir "$root/release"
cp -R "$root$folder/dist/." "$root/release/"
