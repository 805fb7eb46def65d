#!/usr/bin/env bash
# Makes every download of a release from this source tree, the same bytes
# every time, and checks them.
#
#   packaging/make-release.sh [--no-check] [--allow-missing-sources] [DIR]
#
# DIR (default: dist/ in the source tree) receives every package with its
# .sha256 file, the source package of each C library that the Linux programs
# carry (in sources/), and SHA256SUMS, which `sha256sum -c SHA256SUMS` checks
# whole. The one date in the packages is SOURCE_DATE_EPOCH: the last commit's
# time, or outside a git checkout the date of the newest entry in
# packaging/debian/changelog; a non-empty value in the environment wins.
# --no-check leaves out packaging/check-packages.sh. A source that the
# mirror does not have stops the release, unless --allow-missing-sources is
# given: then it is named in sources/MISSING, for a trial run on a mirror
# that lacks it. Any other failure (apt, a download) always stops it. It
# builds the tree it belongs to, from whatever folder it is started.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/packaging/targets.sh"

check=1
allow_missing_sources=0
list_packages=0
while [[ ${1:-} == --* ]]; do
  case $1 in
  --no-check) check=0 ;;
  --allow-missing-sources) allow_missing_sources=1 ;;
  --packages) list_packages=1 ;;
  *) echo "make-release: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done
dist=$(realpath -m "${1:-$source_dir/dist}")
work="$source_dir/build/make-release"

# The published builds, from the table of targets, and the Debian packages
# that build them and the tools it runs; --packages lists them and stops.
mapfile -t presets < <(targets publish=yes -- name)
packages=($(targets publish=yes -- packages | tr ',' ' ') cmake nsis zip unzip dpkg gzip apt coreutils)
if ((check)); then
  # What packaging/check-packages.sh runs.
  packages+=(lintian qemu-user man-db liblnk-utils)
fi
if ((list_packages)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

die() {
  echo "make-release: $*" >&2
  exit 1
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed || missing+=("$package")
done
((${#missing[@]} == 0)) || die "missing: apt-get install ${missing[*]}"

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
  else
    newest=$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/debian/changelog" | head -n 1)
    SOURCE_DATE_EPOCH=$(date -d "$newest" +%s)
  fi
fi
export SOURCE_DATE_EPOCH

if [[ -e "$dist" && -n "$(ls -A "$dist")" && ! -e "$dist/SHA256SUMS" ]]; then
  die "$dist is not empty and holds no earlier release; name another folder"
fi
rm -rf "$dist" "$work"
mkdir -p "$dist" "$work/logs"

# step NAME COMMAND...: one line for the step; its output goes to a log, shown
# when it fails. The command runs in a subshell of its own with errexit on
# and outside any condition, where bash would ignore errexit: the first
# command that fails in it, in a function it calls too, stops the step, and
# the release stops with the step's name and that command.
step() {
  local name=$1 log status
  shift
  log="$work/logs/${name// /-}.log"
  echo "== $name"
  set +e
  (
    set -eE
    trap 'echo "make-release: $name: \`$BASH_COMMAND\` failed with status $?" >&2' ERR
    "$@"
  ) >"$log" 2>&1
  status=$?
  set -e
  if ((status)); then
    tail -n 40 "$log" >&2
    die "$name failed; the whole log is $log"
  fi
}

# package PRESET: cpack in the preset's build folder, and the packages into
# the release. CPack leaves a package behind even when a script after it
# failed, so nothing it made is kept then.
package() {
  local build="$work/$1" packages
  if ! (cd "$build" && cpack); then
    rm -f "$build"/*.deb* "$build"/*.tar.gz* "$build"/*.zip* "$build"/*.exe*
    return 1
  fi
  shopt -s nullglob
  packages=("$build"/*.deb "$build"/*.tar.gz "$build"/*.zip "$build"/*.exe)
  shopt -u nullglob
  ((${#packages[@]})) || { echo "cpack made no package" >&2 && return 1; }
  for package in "${packages[@]}"; do
    cp "$package" "$package.sha256" "$dist/"
  done
}

echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
# Every build is configured first: configure names the C library that each
# program will carry, whose source is fetched before anything is compiled.
for preset in "${presets[@]}"; do
  step "configure $preset" cmake -S "$source_dir" --preset "$preset" -B "$work/$preset" -DBUILD_TESTING=OFF
done

# The exact source of each C library in the Linux programs, as their licence
# asks, from Debian's archive: apt with a configuration of its own, made from
# the machine's Debian entries, so that the machine's own stays as it is.
fetch_sources() {
  local apt="$work/apt" file
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$dist/sources"
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -e $file ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /\nURIs:[^\n]*\/debian(-security)?\/?(\n|$)/ {
        sub(/^Types: deb\n/, "Types: deb-src\n")
        sub(/\nTypes: deb\n/, "\nTypes: deb-src\n")
        print
      }' \
      "$file" >"$apt/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -e $file ]] || continue
    sed -n -E 's|^deb (\[[^]]*\] )?([^ ]+/debian(-security)?/?) |deb-src \1\2 |p' "$file" \
      >"$apt/sources.list.d/$(basename "$file" .list)-src.list"
  done
  local options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Update::Error-Mode=any")
  apt-get "${options[@]}" update
  # fetch ARGUMENTS...: apt-get with these arguments, in $apt/get. Fails only where
  # the mirror does not have what is asked for: apt knows no such version, or
  # the mirror answers 404 for one of its files. Any other failure ends the
  # step.
  fetch() {
    local status=0
    rm -rf "$apt/get" && mkdir -p "$apt/get"
    cd "$apt/get"
    apt-get "$@" >"$apt/fetch.log" 2>&1 || status=$?
    cd - >/dev/null
    cat "$apt/fetch.log"
    ((status)) || return 0
    if grep -qE "404 +Not Found|Unable to find a source package|Can not find version|Version '[^']*' for '[^']*' was not found" \
      "$apt/fetch.log"; then
      return 1
    fi
    echo "apt-get $* failed with status $status" >&2
    exit "$status"
  }
  local source version
  for source in "$@"; do
    version=${source#* }
    # Debian's source package, or else Debian's glibc-source package of that
    # version, which holds the same source.
    if fetch "${options[@]}" source --download-only "glibc=$version" || fetch download "glibc-source=$version"; then
      mv "$apt/get"/* "$dist/sources/"
    elif ((allow_missing_sources)); then
      echo "glibc $version: the mirror has neither its source package nor glibc-source $version" \
        >>"$dist/sources/MISSING"
    else
      echo "the mirror has no source of glibc $version, which a Linux program carries" >&2
      return 1
    fi
  done
  [[ ! -e "$dist/sources/MISSING" ]] || cat "$dist/sources/MISSING"
}
# The configure step of each Linux build names the C library its programs
# carry in packaging/c-library-source (see packaging/linked-libraries.cmake).
mapfile -t c_libraries < <(for preset in "${presets[@]}"; do
  cat "$work/$preset/packaging/c-library-source" 2>/dev/null || true
done | sort -u)
((${#c_libraries[@]})) || die "no build named the source of its C library"
echo "-- C library sources: ${c_libraries[*]}"
step "fetch sources" fetch_sources "${c_libraries[@]}"

for preset in "${presets[@]}"; do
  step "build $preset" cmake --build "$work/$preset"
  step "cpack $preset" package "$preset"
done

(cd "$dist" && find . -type f ! -name SHA256SUMS ! -name '*.sha256' | sed 's|^\./||' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
step "SHA256SUMS" bash -c 'cd "$0" && sha256sum --quiet -c SHA256SUMS' "$dist"
if ((check)); then
  step "check packages" "$source_dir/packaging/check-packages.sh" "$dist"
fi

echo
echo "Made in $dist:"
(cd "$dist" && find . -type f ! -name '*.sha256' | sed 's|^\./||' | LC_ALL=C sort |
  xargs stat -c '%s %n' | awk '{ printf "  %-56s %10d bytes\n", $2, $1 }')
