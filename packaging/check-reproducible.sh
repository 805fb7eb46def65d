#!/usr/bin/env bash
# Makes the release twice from the last commit and checks that both give the
# same bytes: from clones in two folders, one on a tmpfs (/dev/shm) and one on
# the disk, with a different umask, time zone and locale, and, when it runs as
# root, as another user (nobody) on another host name.
# Its options go on to packaging/make-release.sh.
#
#   packaging/check-reproducible.sh [--allow-missing-sources]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
options=("$@")

disk=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-a.XXXXXX")
if [[ -d /dev/shm && -w /dev/shm ]]; then
  memory=$(mktemp -d /dev/shm/elaborazioni-b.XXXXXX)
else
  memory=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-b.XXXXXX")
fi
trap 'rm -rf "$disk" "$memory"' EXIT
if [[ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]]; then
  echo "check-reproducible: uncommitted changes are left out: it builds the last commit"
fi

# release NAME FOLDER UMASK TZ LOCALE [HOST USER]: one build of the release.
release() {
  local name=$1 folder=$2 mask=$3 zone=$4 locale=$5 host=${6:-} user=${7:-}
  git clone --quiet "$source_dir" "$folder/elaborazioni"
  mkdir "$folder/home"
  echo "== $name: $folder ($(stat -f -c %T "$folder")), umask $mask, TZ=$zone, LC_ALL=$locale${host:+, host $host, user $user}"
  local command=(bash -c 'umask "$0" && exec "$@"' "$mask"
    env HOME="$folder/home" TZ="$zone" LC_ALL="$locale" SOURCE_DATE_EPOCH=
    "$folder/elaborazioni/packaging/make-release.sh" --no-check "${options[@]}" "$folder/dist")
  if [[ -n $host ]]; then
    chown -R "$user:" "$folder"
    command=(unshare --uts sh -c 'hostname "$0" && user=$1 group=$2 && shift 2 &&
      exec setpriv --reuid="$user" --regid="$group" --clear-groups "$@"'
      "$host" "$(id -u "$user")" "$(id -g "$user")" "${command[@]}")
  fi
  local start=$SECONDS
  if ! "${command[@]}" >"$folder/release.log" 2>&1; then
    tail -n 40 "$folder/release.log" >&2
    echo "check-reproducible: the $name build failed" >&2
    exit 1
  fi
  echo "   $((SECONDS - start)) s"
}

host="" user=""
if [[ $(id -u) == 0 ]] && unshare --uts true 2>/dev/null && id -u nobody >/dev/null 2>&1; then
  host=elsewhere.invalid user=nobody
fi
locale=C.UTF-8
if locale -a 2>/dev/null | grep -qix 'it_IT.utf8'; then
  locale=it_IT.UTF-8
fi
release first "$disk" 022 UTC C
release second "$memory" 077 Pacific/Chatham "$locale" "$host" "$user"

if ! diff -u "$disk/dist/SHA256SUMS" "$memory/dist/SHA256SUMS"; then
  echo "check-reproducible: the two builds differ (diffoscope shows how)" >&2
  exit 1
fi
echo "both builds give the same $(wc -l <"$disk/dist/SHA256SUMS") files"
