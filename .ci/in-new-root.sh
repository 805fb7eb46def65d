#!/usr/bin/env bash
# Runs .ci/run as CI runs it, on a machine set up from nothing: a new Debian
# 12 root made with mmdebstrap (Debian: mmdebstrap), holding only what a
# fresh machine has, a clone of the last commit in it, its / a mount point
# with /proc, /sys and /dev mounted, CI=true and no stdin. The root is thrown away afterwards, whatever
# happens. Run it, as root, whenever .ci/run's package list or the order of
# its installs changes.
#
#   .ci/in-new-root.sh [COMMIT]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}

[[ $(id -u) == 0 ]] || { echo "in-new-root: run it as root (it mounts and chroots)" >&2 && exit 2; }
command -v mmdebstrap >/dev/null || { echo "in-new-root: needs mmdebstrap" >&2 && exit 2; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/elaborazioni-root.XXXXXX")
root="$work/root"
mounted=()
# shellcheck disable=SC2317 # run by the EXIT trap
clean_up() {
  local point child
  # What it started, in a process group of its own, stops first and cleans
  # up after itself, before the root goes.
  for child in $(pgrep -P $$); do
    kill -TERM -- "-$child" 2>/dev/null || true
  done
  while pgrep -P $$ >/dev/null; do
    sleep 0.2
  done
  for point in "${mounted[@]}"; do
    umount -R "$point" 2>/dev/null || umount -lR "$point" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap clean_up EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
# run COMMAND...: in a process group of its own, waited for so that a
# signal reaches the traps above at once.
run() {
  setsid --wait "$@" &
  wait "$!"
}

start=$SECONDS
echo "== making a Debian 12 root in $root"
mapfile -t apt_sources < <(PYTHONPATH=$source_dir /usr/bin/python3 -P -m release mirrors bookworm)
((${#apt_sources[@]})) || exit 1
run mmdebstrap --variant=apt --include=git,cmake,g++,libgtest-dev,python3,ca-certificates bookworm "$root" \
  "${apt_sources[@]}"
echo "   $((SECONDS - start)) s"

# The work tree as CI has it: the project's clone, with ../shared beside it.
mkdir -p "$root/work"
git clone --quiet --no-checkout "$source_dir" "$root/work/main"
git -C "$root/work/main" checkout --quiet "$(git -C "$source_dir" rev-parse "$commit")"
if [[ -d "$source_dir/../shared" ]]; then
  cp -r "$source_dir/../shared" "$root/work/shared"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The certificates a machine of this kind adds to Debian's, for the proxy
# its HTTPS goes through (the npm registry).
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
fi

# Its / a mount point, as a machine's is, and /proc, /sys and /dev in it.
mount --bind "$root" "$root"
mounted=("$root")
for point in proc sys dev; do
  mounted=("$root/$point" "${mounted[@]}")
  mount --rbind "/$point" "$root/$point"
  mount --make-rslave "$root/$point"
done

start=$SECONDS
echo "== bash .ci/run in the new root"
status=0
run chroot "$root" env -i -C /work/main PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 CI=true bash .ci/run </dev/null || status=$?
echo "== .ci/run in the new root: status $status, $((SECONDS - start)) s"
exit "$status"
