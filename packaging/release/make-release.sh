#!/usr/bin/env bash
# Makes every download of a release, the same bytes every time, and checks
# them. The committed tree becomes a source archive, which is built in a new
# Debian root (of the release release.json names) made with mmdebstrap and
# thrown away afterwards.
#
#   packaging/release/make-release.sh [--no-check] [--allow-missing-sources] [--sign-with KEY] [DIR]
#   packaging/release/make-release.sh --target NAME [DIR]
#
# The second builds and tests only that target of release.json, in the same
# root, and checks none of the packages: a developer's run of one target.
# DIR (default: dist/) must be new or an empty folder, as with mkdir or git
# clone. It gets the release only once it is whole: built, tested, checked
# and signed beside DIR, then renamed into place, which fails rather than
# replace anything put into DIR meanwhile. HACKING's "Making a release" says
# what else it takes and why.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# ZIP's dates run from 1980; 2099 keeps every format's clock in range.
epoch_range=(315532800 4102444799)

die() {
  echo "make-release: $*" >&2
  exit 1
}
usage() {
  echo "make-release: $*" >&2
  echo "usage: make-release.sh [--no-check] [--allow-missing-sources] [--sign-with KEY] [--target NAME] [DIR]" >&2
  exit 2
}

# Options in any place; one DIR at most.
check=1 whole=1
build_options=()
source_archive=""
record=""
elsewhere=0
key=${ELABORAZIONI_OPENPGP_KEY:-}
folders=()
while (($#)); do
  case $1 in
  --no-check) check=0 ;;
  --allow-missing-sources | --no-tests) build_options+=("$1") ;;
  --elsewhere) elsewhere=1 ;;
  --source | --record | --sign-with | --target)
    [[ $# -ge 2 && -n $2 && $2 != --* ]] || usage "$1 needs a value"
    case $1 in
    --source) source_archive=$2 ;;
    --record) record=$2 ;;
    --sign-with) key=$2 ;;
    --target) build_options+=(--target "$2") check=0 whole=0 ;;
    esac
    shift
    ;;
  --)
    shift
    folders+=("$@")
    break
    ;;
  -*) usage "unknown option $1" ;;
  *) folders+=("$1") ;;
  esac
  shift
done
((${#folders[@]} <= 1)) || usage "name one folder, not ${#folders[@]}: ${folders[*]}"
for file in "$source_archive" "$record"; do
  [[ -z $file || -f $file ]] || usage "no such file: $file"
done
[[ -z $source_archive ]] || source_archive=$(realpath "$source_archive")
[[ -z $record ]] || record=$(realpath "$record")
command -v mmdebstrap >/dev/null || die "needs mmdebstrap (Debian: mmdebstrap)"
# And every other command it runs, before it starts: none may be missing
# once the release is made.
for tool in cat cp cut date df dirname find grep gzip head id ls mkdir mktemp mountpoint mv paste realpath rm sed \
  seq setpriv setsid sha256sum sleep sort stat tail tar touch tr unshare; do
  command -v "$tool" >/dev/null || die "needs $tool (Debian: coreutils, findutils, grep, gzip, sed, tar, util-linux)"
done
# The release tool, on Debian's own Python, which mmdebstrap needs too.
[[ -x /usr/bin/python3 ]] || die "needs Debian's Python, /usr/bin/python3 (Debian: python3)"
release_tool() { PYTHONPATH=$source_dir /usr/bin/python3 -P -m release "$@"; }

# What an earlier run left, when it could not clean up (SIGKILL, a crash):
# its work folder and its folder beside DIR, each marked with the process
# that made it. A marked folder whose process is gone goes, mounts first.
marker=.made-by-make-release
# started PID: the process's start time, which tells it from a later one
# with the same number.
started() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -r -a stat <<<"$stat"
  echo "${stat[19]}"
}
# alive PID START: that process, started then, still runs.
alive() {
  [[ -n $1 && -n $2 && $(started "$1") == "$2" ]]
}
# The root's mounts live in a mount namespace of the build's own, which
# goes with its last process: here a folder holds files only.
remove() {
  rm -rf --one-file-system "$1" 2>/dev/null ||
    { command -v unshare >/dev/null && unshare --map-auto --map-root-user rm -rf --one-file-system "$1"; } ||
    echo "make-release: could not remove all of $1" >&2
}
remove_stale() {
  local folder pid start group group_start
  for folder in "$@"; do
    [[ -f $folder/$marker ]] || continue
    read -r pid start group group_start <"$folder/$marker" || true
    ! alive "${pid:-}" "${start:-}" || continue
    if alive "${group:-}" "${group_start:-}"; then
      kill -KILL -- "-$group" 2>/dev/null || true
      sleep 1
    fi
    remove "$folder"
    echo "make-release: removed $folder, which an earlier run left"
  done
}

# DIR, its parent, and what DIR holds.
dist=$(realpath -m -- "${folders[0]:-$source_dir/dist}")
parent=$(dirname "$dist")
name=$(basename "$dist")
shopt -s nullglob
remove_stale "${TMPDIR:-/tmp}"/elaborazioni-release.* "$parent/.$name".new.*
shopt -u nullglob
[[ -d $parent ]] || die "$parent is not a folder; make it first"
if [[ -e $dist || -L $dist ]]; then
  [[ -d $dist && ! -L $dist ]] || die "$dist is not a folder"
  [[ -z "$(ls -A "$dist")" ]] || die "$dist is not empty; name a new or empty folder (a release is never put over files)"
  # mountpoint (util-linux) reads the mount table, so it sees a bind mount
  # of the same file system too.
  ! mountpoint -q -- "$dist" || die "$dist is a mount point, which the release cannot be renamed onto; name a folder in it"
fi

# The one date: the newest entry of the changelog, unless the environment
# gives one.
changelog="$source_dir/packaging/debian/changelog"
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)" +%s)
fi
if ! [[ $SOURCE_DATE_EPOCH =~ ^(0|[1-9][0-9]{0,11})$ ]] ||
  ((SOURCE_DATE_EPOCH < epoch_range[0] || SOURCE_DATE_EPOCH > epoch_range[1])); then
  usage "SOURCE_DATE_EPOCH must be a whole number of seconds from ${epoch_range[0]} (1980) to ${epoch_range[1]} (2099), not '$SOURCE_DATE_EPOCH'"
fi
export SOURCE_DATE_EPOCH

# What runs is what the record names: a commit that git vouches for, with
# nothing changed in the tree; the source archive is that commit's files.
# A rebuild is given its archive, and may run from the one it unpacked.
commit=""
if [[ -z $source_archive ]] || git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  command -v git >/dev/null || die "needs git (Debian: git)"
  commit=$(git -C "$source_dir" rev-parse --verify HEAD 2>&1) ||
    die "$source_dir is not a git checkout that git will read ($(echo "$commit" | head -n 1)); make the release from a clone"
  # Blob for blob, which git status is not: it trusts files marked
  # assume-unchanged, for one.
  changed=$(release_tool check-source "$commit" 2>&1) ||
    die "the tree has uncommitted changes, which would run but not be in the release; commit or stash them: ${changed#*holds: }"
fi
# The version, the Debian release and the root's packages, generated from
# release.json, in the tree just checked: this needs no CMake here.
source "$source_dir/packaging/release/root.sh"
# The version and the Debian release of the root: the record's, or the
# source's.
if [[ -n $record ]]; then
  version=$(sed -n 's/^Version: //p' "$record")
  read -r debian_release suite < <(sed -n -E 's/^Build-Origin: .* ([0-9]+) \((.*)\)$/\1 \2/p' "$record") || true
  [[ -n $version && -n ${suite:-} ]] || die "the record names no Version or no Debian release (Build-Origin)"
fi
# The signing key, by its fingerprint, able to sign now without a person.
fingerprint=""
if [[ -n $key ]]; then
  command -v gpg >/dev/null || die "signing needs gpg (Debian: gpg)"
  fingerprint=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null |
    sed -n 's/^fpr:\{9\}\([0-9A-F]*\):.*/\1/p' | head -n 1) || true
  [[ -n $fingerprint ]] || die "gpg has no secret key $key to sign with"
  # A key that can no longer sign says so, before any passphrase matters:
  # its validity (r revoked, e expired) and what it can do (S: sign).
  read -r validity capabilities < <(gpg --batch --with-colons --list-keys -- "$fingerprint" 2>/dev/null |
    sed -n 's/^pub:\([^:]*\):\([^:]*:\)\{9\}\([^:]*\):.*/\1 \3/p' | head -n 1) || true
  case ${validity:-} in
  r) die "the key $fingerprint is revoked: a signature by it vouches for nothing; name another with --sign-with" ;;
  e) die "the key $fingerprint has expired: extend it (gpg --quick-set-expire) or name another with --sign-with" ;;
  esac
  [[ ${capabilities:-} == *S* ]] || die "the key $fingerprint has no key that can sign now (revoked or expired subkeys?)"
  sign() {
    gpg --batch --yes --pinentry-mode error --armor --local-user "$fingerprint" --detach-sign --output "$2" "$1" </dev/null
  }
  if ! test_signature=$(sign "$changelog" - 2>&1 >/dev/null); then
    die "the key $fingerprint cannot sign unattended ($(echo "$test_signature" | tail -n 1)): use a key without a passphrase, or preset its passphrase with gpg-preset-passphrase (allow-preset-passphrase in gpg-agent.conf), which gpg-agent keeps up to its max-cache-ttl (2 hours by default)"
  fi
fi

# As root, the root's mounts go into a mount namespace of the build's own,
# which needs / to be a mount point, as on any machine or in any container.
mode=root
[[ $(id -u) == 0 ]] || mode=unshare
# mmdebstrap mounts /proc, /sys and /dev in the root with mount, which it
# goes on without; the build cannot.
command -v mount >/dev/null || die "needs mount (Debian: mount), with which mmdebstrap mounts /proc in the root"
if [[ $mode == root ]] && ! namespace_error=$(unshare --mount --propagation private true 2>&1); then
  die "cannot make a mount namespace for the root (${namespace_error}): / must be a mount point, as on a machine or in a container; in a chroot, bind-mount its folder onto itself first"
fi
# The root is made under TMPDIR, and apt and bash write there before it.
temporary=${TMPDIR:-/tmp}
if ! { [[ -d $temporary ]] && touch "$temporary/.elaborazioni-probe.$$"; } 2>/dev/null; then
  die "TMPDIR ($temporary) is not a folder this can write in, where the root is made; name another"
fi
rm -f "$temporary/.elaborazioni-probe.$$"
apt_sources_list=$("$source_dir/packaging/release/debian-sources.sh" --with-source "$suite")
mapfile -t apt_sources <<<"$apt_sources_list"
[[ -n $apt_sources_list ]] || die "found no Debian mirror in this machine's apt sources"

# Our folders: the work (the root, its logs) and the stage beside DIR, on
# DIR's file system. Every way out removes both; a signal also stops the
# build in the root and says so.
work="" stage="" build_group="" kept="" outcome=failed
# keep_logs: the logs of a run that made no release, kept for reading.
no_room=0
keep_logs() {
  [[ -z $kept && $no_room == 0 && -n "$(ls -A "$work/logs" 2>/dev/null)" ]] || return 0
  kept=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-release-logs.XXXXXX")
  cp -R "$work/logs/." "$kept/" 2>/dev/null || true
}
mark() {
  echo "$$ $(started $$)${build_group:+ $build_group $(started "$build_group")}" >"$1/$marker"
}
clean_up() {
  # Whatever fails here, the rest still runs; output may go nowhere.
  set +e
  trap '' PIPE
  # The build has 2 s to stop; then it is killed, which leaves nothing
  # mounted either: its mounts are in its own namespace.
  if [[ -n $build_group ]] && kill -0 -- "-$build_group" 2>/dev/null; then
    kill -TERM -- "-$build_group" 2>/dev/null || true
    for _ in $(seq 10); do
      kill -0 -- "-$build_group" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL -- "-$build_group" 2>/dev/null || true
  fi
  [[ $outcome == made || -z $work ]] || keep_logs
  [[ -z $stage ]] || remove "$stage"
  [[ -z $work ]] || remove "$work"
  if [[ $outcome != made && -n $work ]]; then
    echo "make-release: no release was made, and nothing was put into $dist${kept:+; the logs are in $kept}" >&2
  fi
}
interrupted() {
  trap '' INT TERM HUP PIPE
  set +e
  echo "make-release: interrupted by SIG$1; stopping and cleaning up" >&2
  clean_up
  outcome=interrupted
  trap - EXIT
  exit "$2"
}
trap clean_up EXIT
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP
trap 'interrupted PIPE 141' PIPE
work=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-release.XXXXXX")
mark "$work"
mkdir "$work/logs" "$work/tmp"
stage=$(mktemp -d "$parent/.$name.new.XXXXXX" 2>/dev/null) || die "cannot write in $parent, where the release is put together"
mark "$stage"

echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
archive=elaborazioni-$version.tar.gz
# The source archive: the commit's files, sorted, owned by root, with fixed
# modes and times, compressed without a name or time.
if [[ -n $source_archive ]]; then
  cp "$source_archive" "$work/$archive"
else
  # The commit's files as git stores them, whatever this checkout's
  # replacements, attributes or end-of-line settings.
  tree="$work/elaborazioni-$version"
  mkdir "$tree"
  release_tool export-source "$commit" "$tree" >/dev/null
  (cd "$work" && find "elaborazioni-$version" -print0 | LC_ALL=C sort -z |
    tar -cf - --no-recursion --owner=0 --group=0 --numeric-owner --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
      --null -T - | gzip -9n >"$archive")
  rm -rf "$tree"
fi
echo "-- source: $archive${commit:+, commit $commit}, $(sha256sum "$work/$archive" | cut -d ' ' -f 1)"

# What the root holds: the release's packages as release.json names
# them for Debian 13, at the newest version the mirror has, or for a rebuild
# every package of the record at its recorded version.
if [[ -n $record ]]; then
  mapfile -t packages < <(sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)).*/\1=\2/p' "$record" |
    sed 's/:all=/=/')
  commit=$(sed -n 's/^Source-Commit: //p' "$record")
  [[ $commit != unknown ]] || commit=""
  ((${#packages[@]})) || die "$record lists no packages"
else
  packages=("${root_packages[@]}")
fi
# Its foreign architectures: its packages', and those whose libc++ the
# build unpacks.
architectures=$({
  printf '%s\n' "${packages[@]}" | sed -n 's/^[^:=]*:\([a-z0-9]*\).*/\1/p'
  printf '%s\n' "${libcxx_architectures[@]}"
} | grep -vx -e amd64 -e all | sort -u | paste -sd ,) || true

# The build, by in-root.sh, which mmdebstrap runs as its hook once the
# packages are installed; the release comes out by mmdebstrap's own copy,
# and the build's logs by the hook. In unshare mode the hook runs as a user
# of mmdebstrap's namespace, who must reach the hook, the archive and the
# logs: the work folder lets anyone reach a file it names, not list it.
work_dist="$work/dist"
mkdir "$work_dist"
cp "$source_dir/packaging/release/in-root.sh" "$work/in-root.sh"
chmod 0755 "$work/in-root.sh"
chmod 0644 "$work/$archive"
chmod 0711 "$work"
[[ $mode == root ]] || chmod 0777 "$work/logs" "$work/tmp"
# A signed release, whole, is also an apt repository, and so is a rebuild
# of one.
repository=0
if [[ -n $record ]]; then
  ! grep -q '^Apt-Repository: apt/$' "$record" || repository=1
elif [[ -n $fingerprint ]] && ((whole)); then
  repository=1
fi
hook_environment=(ELABORAZIONI_ARCHIVE="$work/$archive" ELABORAZIONI_ELSEWHERE="$elsewhere"
  ELABORAZIONI_APT_REPOSITORY="$repository"
  ELABORAZIONI_BUILD_OPTIONS="${build_options[*]}" ELABORAZIONI_COMMIT="$commit"
  ELABORAZIONI_OPENPGP_KEY="$fingerprint" ELABORAZIONI_PACKAGE_CHECKS="$check"
  ELABORAZIONI_LOGS="$work/logs" TMPDIR="$work/tmp")

echo "== the release in a new Debian $debian_release root ($mode mode): ${#packages[@]} packages, architectures ${architectures:-none}"
start=$SECONDS
# In a session of its own, so that a signal here stops all of it, and as
# root in a mount and a process namespace of its own, so that no mount and
# no process outlives it (in unshare mode mmdebstrap makes them itself);
# killed when this ends, even by SIGKILL. mmdebstrap makes its root under
# TMPDIR, in the work folder.
namespace=()
[[ $mode != root ]] ||
  namespace=(unshare --mount --propagation private --pid --fork --kill-child=KILL --mount-proc)
env "${hook_environment[@]}" setsid setpriv --pdeathsig KILL "${namespace[@]}" mmdebstrap --mode="$mode" --variant=apt \
  --architectures="amd64${architectures:+,$architectures}" --aptopt='APT::Get::allow-downgrades "true"' \
  --include="$(printf '%s,' "${packages[@]}")" --customize-hook="$work/in-root.sh" \
  --customize-hook="sync-out /release $work_dist" "$suite" /dev/null "${apt_sources[@]}" \
  </dev/null >"$work/logs/root.log" 2>&1 &
build_group=$!
mark "$work"
mark "$stage"
# The progress, which also ends with this.
setpriv --pdeathsig TERM tail -n +1 -F --pid="$build_group" "$work/logs/root.log" 2>/dev/null |
  setpriv --pdeathsig TERM grep --line-buffered -E '^(== |   [0-9]+ s$|  (installing |the page tried in:)|I: (downloading|installing remaining) )' &
progress=$!
status=0
# While it runs: the least space left where the root is made, to name it
# if it ran out; and a signing key's passphrase kept in gpg-agent, which
# forgets one 10 minutes after its last use (default-cache-ttl), by a use
# every 30 s, so that it cannot lapse before the release is signed. A
# signal is acted on within a second.
lowest="" signed=$SECONDS
while kill -0 "$build_group" 2>/dev/null; do
  free=$(df --output=avail -k -- "$work" 2>/dev/null | tail -n 1 | tr -d ' ') || true
  [[ ! $free =~ ^[0-9]+$ ]] || [[ -n $lowest && $lowest -le $free ]] || lowest=$free
  if [[ -n $fingerprint ]] && ((SECONDS - signed >= 30)); then
    sign "$changelog" - >/dev/null 2>&1 || true
    signed=$SECONDS
  fi
  sleep 1 &
  wait $! || true
done
# The group stays known: what mmdebstrap left running (its hook, if it died
# alone) is stopped on the way out.
wait "$build_group" || status=$?
wait "$progress" || true
if ((status)) && [[ -n $lowest ]] && ((lowest < 65536)); then
  # Its log may be cut where the disk filled, and nothing is kept of it.
  no_room=1
  die "TMPDIR ($temporary) ran out of space while the root was made or built ($((lowest / 1024)) MB were left at the least): free some there, or name another TMPDIR"
fi
if ((status)); then
  # The build's logs in the root, named where they are kept.
  keep_logs
  tail -n 60 "$kept/root.log" | sed -E "s|/[^ ]*/build/release-work/logs/|$kept/|g" >&2
  grep -o "Version '[^']*' for '[^']*' was not found" "$work/logs/root.log" |
    sed -E "s/Version '([^']*)' for '([^']*)'.*/make-release: the mirror has no \2 \1, which the record names/" >&2 || true
  # What failed: the build's last word where it stopped (the step, its
  # log), else the root's first error (a download, a hook), not
  # mmdebstrap's own last lines, which say only that it stopped.
  failed=$(grep '^build-release: ' "$kept/root.log" | tail -n 1) || true
  [[ -n $failed ]] || failed=$(sed -n 's/^E: //p' "$kept/root.log" | head -n 1)
  failed=$(sed -E "s|/[^ ]*/build/release-work/logs/|$kept/|g" <<<"$failed")
  die "the build or the package checks in the Debian $debian_release root failed${failed:+: $failed}"
fi
echo "   $((SECONDS - start)) s"

# Put together beside DIR, then signed and checked there.
mv -T "$work_dist" "$stage/release"
release="$stage/release"
# The signature is not one of the files that must come out the same: it
# depends on the key and the time, and the rebuild leaves it out.
if [[ -n $fingerprint ]]; then
  # The passphrase was used every few minutes of the build; gpg-agent still
  # forgets it after its max-cache-ttl (2 hours by default).
  sign "$release/SHA256SUMS" "$release/SHA256SUMS.asc" ||
    die "signing SHA256SUMS failed: gpg-agent no longer holds the key's passphrase, though it was used every 30 s of the build: its max-cache-ttl (2 hours by default) passed, or the agent was stopped"
  echo "-- SHA256SUMS signed with the OpenPGP key $fingerprint: SHA256SUMS.asc"
  if [[ -f $release/apt/Release ]]; then
    "$source_dir/packaging/release/apt-repository.sh" sign "$release" "$fingerprint" ||
      die "signing the apt repository's Release failed"
    echo "-- the apt repository signed with it: apt/InRelease, apt/Release.gpg"
  fi
elif [[ -z $record ]]; then
  echo "-- the release is unsigned: no OpenPGP key was given (--sign-with KEY); so it has no apt repository either, which apt would refuse"
fi
checks="none (--no-check)"
((!check)) || checks=passed

# Into place by one rename on the same file system, which takes the place
# of an empty DIR and of nothing else.
mv -T "$release" "$dist" 2>/dev/null ||
  die "could not rename the release into $dist: $( [[ -d $dist && -n "$(ls -A "$dist")" ]] && echo "it is no longer empty" || echo "see above")"
outcome=made

echo
# A rebuild's folder is its caller's, which compares it and removes it.
if [[ -n $record ]]; then
  echo "Rebuilt, to be compared:"
else
  echo "Made in $dist:"
fi
while IFS= read -r file; do
  printf '  %-56s %10d bytes\n' "$file" "$(stat -c %s "$dist/$file")"
done < <(cd "$dist" && find . -type f ! -name '*.sha256' | sed 's|^\./||' | LC_ALL=C sort)
echo "Suites run:"
sed -n '/^Tests:/,/^[^ ]/s/^ /  /p' "$dist"/*.buildinfo
echo "Package checks: $checks"
