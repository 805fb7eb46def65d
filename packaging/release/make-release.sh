#!/usr/bin/env bash
# Makes every download of a release, the same bytes every time, and checks
# them. The source tree becomes a source archive, and the archive is built in
# a new Debian 13 root that holds only what the release needs, made with
# mmdebstrap (Debian: mmdebstrap) and thrown away afterwards: nothing of this
# machine reaches the packages.
#
#   packaging/release/make-release.sh [--no-check] [--allow-missing-sources] [--sign-with KEY] [DIR]
#
# DIR (default: dist/ in the source tree) receives every package with its
# .sha256 file, the source archive, the source of each C library that the
# Linux programs carry (in sources/), the build record
# (elaborazioni-VERSION.buildinfo) and SHA256SUMS, which
# `sha256sum -c SHA256SUMS` checks whole. packaging/release/rebuild.sh makes
# the same bytes again from DIR. The one date in the packages is
# SOURCE_DATE_EPOCH: the newest entry of packaging/debian/changelog; a
# non-empty value in the environment wins. --no-check leaves out
# packaging/checks/check-packages.sh, which runs here, on this machine.
# --allow-missing-sources: see packaging/release/build-release.sh.
# --sign-with KEY (or ELABORAZIONI_OPENPGP_KEY) names a secret OpenPGP key
# of this machine's gpg (GNUPGHOME), which signs SHA256SUMS into
# SHA256SUMS.asc, a detached armoured signature; without one the release is
# unsigned, and its output and build record say so. As root, mmdebstrap
# makes the root directly; otherwise in a user namespace (--mode=unshare).
#
# For packaging/release/rebuild.sh: --source ARCHIVE builds that archive,
# --record FILE installs exactly the package versions of that build record,
# --elsewhere builds in other surroundings (packaging/release/in-root.sh
# names them), and --no-tests leaves out the suite, which the release ran on
# the same bytes.
#
# It shows each phase as it starts (the root, then each step of the build
# in it) and its time as it ends; the whole output of the root goes to a
# log, shown where it fails. Needs mmdebstrap, and cmake but for a rebuild.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

suite=trixie
debian_release=13
# The mirrors this machine's apt uses, or those that ELABORAZIONI_MIRROR and
# ELABORAZIONI_SECURITY_MIRROR name (for an old record, Debian's snapshot
# archive of the record's day): see packaging/release/debian-sources.sh.
mapfile -t apt_sources < <("$source_dir/packaging/release/debian-sources.sh" --with-source "$suite")
((${#apt_sources[@]})) || exit 1

check=1
build_options=()
source_archive=""
record=""
elsewhere=0
while [[ ${1:-} == --* ]]; do
  case $1 in
  --no-check) check=0 ;;
  --allow-missing-sources | --no-tests) build_options+=("$1") ;;
  --source) source_archive=$(realpath "$2") && shift ;;
  --record) record=$(realpath "$2") && shift ;;
  --elsewhere) elsewhere=1 ;;
  --sign-with) ELABORAZIONI_OPENPGP_KEY=$2 && shift ;;
  *) echo "make-release: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done
dist=$(realpath -m "${1:-$source_dir/dist}")

die() {
  echo "make-release: $*" >&2
  exit 1
}
command -v mmdebstrap >/dev/null || die "needs mmdebstrap (Debian: mmdebstrap)"
# The signing key, by its fingerprint, which the build record names.
fingerprint=""
if [[ -n ${ELABORAZIONI_OPENPGP_KEY:-} ]]; then
  command -v gpg >/dev/null || die "signing needs gpg (Debian: gpg)"
  fingerprint=$(gpg --batch --with-colons --list-secret-keys -- "$ELABORAZIONI_OPENPGP_KEY" 2>/dev/null |
    awk -F: '/^fpr/ { print $10; exit }') || true
  [[ -n $fingerprint ]] || die "gpg has no secret key $ELABORAZIONI_OPENPGP_KEY to sign with"
fi
if [[ -e "$dist" && -n "$(ls -A "$dist")" && ! -e "$dist/SHA256SUMS" ]]; then
  die "$dist is not empty and holds no earlier release; name another folder"
fi

changelog="$source_dir/packaging/debian/changelog"
version=$(sed -n -E '1s/^[^ ]+ \(([^)]+)\).*/\1/p' "$changelog")
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)" +%s)
fi
export SOURCE_DATE_EPOCH
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

work=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=elaborazioni-$version.tar.gz

# The source archive: the last commit's files, or those of a tree that is not
# a git checkout but for its build output, sorted, owned by root, with fixed
# modes and times, compressed without a name or time.
commit=""
if [[ -n $source_archive ]]; then
  cp "$source_archive" "$work/$archive"
else
  mkdir "$work/tree"
  if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    commit=$(git -C "$source_dir" rev-parse HEAD)
    [[ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]] ||
      echo "make-release: uncommitted changes are left out: it builds the last commit"
    git -C "$source_dir" archive --format=tar HEAD | tar -xf - -C "$work/tree"
  else
    (cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name build ! -name dist ! -name .git \
      -exec cp -r {} "$work/tree/" \;)
  fi
  mv "$work/tree" "$work/elaborazioni-$version"
  tree="$work/elaborazioni-$version"
  find "$tree" -type d -exec chmod 0755 {} +
  find "$tree" -type f -perm /u+x -exec chmod 0755 {} +
  find "$tree" -type f ! -perm /u+x -exec chmod 0644 {} +
  (cd "$work" && find "elaborazioni-$version" -print0 | LC_ALL=C sort -z |
    tar -cf - --no-recursion --owner=0 --group=0 --numeric-owner --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
      --null -T - | gzip -9n >"$archive")
  rm -rf "$tree"
fi
echo "-- source: $archive${commit:+, commit $commit}, $(sha256sum "$work/$archive" | cut -d ' ' -f 1)"

# What the root holds: the release's packages as the table of targets names
# them for Debian 13, at the newest version the mirror has, or for a rebuild
# every package of the record at its recorded version.
if [[ -n $record ]]; then
  mapfile -t packages < <(sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)).*/\1=\2/p' "$record" |
    sed 's/:all=/=/')
  commit=$(sed -n 's/^Source-Commit: //p' "$record")
  [[ $commit != unknown ]] || commit=""
  ((${#packages[@]})) || die "$record lists no packages"
else
  command -v cmake >/dev/null || die "needs cmake (Debian: cmake), which reads the table of targets"
  listed=$(ELABORAZIONI_DEBIAN_RELEASE=$debian_release "$source_dir/packaging/release/build-release.sh" --packages)
  mapfile -t packages <<<"$listed"
fi
architectures=$(printf '%s\n' "${packages[@]}" | sed -n 's/^[^:=]*:\([a-z0-9]*\).*/\1/p' |
  grep -vx -e amd64 -e all | sort -u | paste -sd ,) || true

# The build, by packaging/release/in-root.sh, which mmdebstrap runs as its
# hook once the packages are installed; the release comes out by
# mmdebstrap's own copy. In unshare mode mmdebstrap runs its hooks as a
# user of its namespace, who must reach the hook and the archive: the work
# folder lets anyone reach a file it names, not list it.
work_dist="$work/dist"
mkdir "$work_dist"
cp "$source_dir/packaging/release/in-root.sh" "$work/in-root.sh"
chmod 0755 "$work/in-root.sh"
chmod 0644 "$work/$archive"
chmod 0711 "$work"
hook_environment=(ELABORAZIONI_ARCHIVE="$work/$archive" ELABORAZIONI_ELSEWHERE="$elsewhere"
  ELABORAZIONI_BUILD_OPTIONS="${build_options[*]}" ELABORAZIONI_COMMIT="$commit"
  ELABORAZIONI_OPENPGP_KEY="$fingerprint")

mode=root
[[ $(id -u) == 0 ]] || mode=unshare
echo "== the release in a new Debian $debian_release root ($mode mode): ${#packages[@]} packages, architectures ${architectures:-none}"
start=$SECONDS
status=0
env "${hook_environment[@]}" mmdebstrap --mode="$mode" --variant=apt \
  --architectures="amd64${architectures:+,$architectures}" --aptopt='APT::Get::allow-downgrades "true"' \
  --include="$(printf '%s,' "${packages[@]}")" --customize-hook="$work/in-root.sh" \
  --customize-hook="sync-out /release $work_dist" "$suite" /dev/null "${apt_sources[@]}" 2>&1 | tee "$work/root.log" |
  { grep --line-buffered -E '^(== |   [0-9]+ s$|I: (downloading|installing remaining) )' || true; } ||
  status=$?
if ((status)); then
  tail -n 60 "$work/root.log" >&2
  grep -o "Version '[^']*' for '[^']*' was not found" "$work/root.log" |
    sed -E "s/Version '([^']*)' for '([^']*)'.*/make-release: the mirror no longer has \2 \1/" >&2 || true
  die "the build in the Debian $debian_release root failed"
fi
echo "   $((SECONDS - start)) s"

rm -rf "$dist"
mkdir -p "$(dirname "$dist")"
mv "$work_dist" "$dist"
# The signature is not one of the files that must come out the same: it
# depends on the key and the time, and the rebuild leaves it out.
if [[ -n $fingerprint ]]; then
  gpg --batch --yes --armor --local-user "$fingerprint" --detach-sign --output "$dist/SHA256SUMS.asc" \
    "$dist/SHA256SUMS"
  echo "-- SHA256SUMS signed with the OpenPGP key $fingerprint: SHA256SUMS.asc"
else
  echo "-- the release is unsigned: no OpenPGP key was given (--sign-with KEY)"
fi
if ((check)); then
  echo "== check packages"
  "$source_dir/packaging/checks/check-packages.sh" "$dist"
fi

echo
echo "Made in $dist:"
(cd "$dist" && find . -type f ! -name '*.sha256' | sed 's|^\./||' | LC_ALL=C sort |
  xargs stat -c '%s %n' | awk '{ printf "  %-56s %10d bytes\n", $2, $1 }')
