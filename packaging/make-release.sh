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
# --no-check leaves out packaging/check-packages.sh. A source that cannot be
# fetched stops the release, unless --allow-missing-sources is given: then it
# is named in sources/MISSING, for a trial run on a mirror that lacks it.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

check=1
allow_missing_sources=0
while [[ ${1:-} == --* ]]; do
  case $1 in
  --no-check) check=0 ;;
  --allow-missing-sources) allow_missing_sources=1 ;;
  *) echo "make-release: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done
dist=$(realpath -m "${1:-$source_dir/dist}")
work="$source_dir/build/make-release"

# The published builds: configure preset, the compiler it needs, and the Debian
# package that has that compiler.
builds=(
  "release g++ g++"
  "release-arm64 aarch64-linux-gnu-g++ g++-aarch64-linux-gnu"
  "release-armhf arm-linux-gnueabi-g++ g++-arm-linux-gnueabi"
  "release-i386 i686-linux-gnu-g++ g++-i686-linux-gnu"
  "release-riscv64 riscv64-linux-gnu-g++ g++-riscv64-linux-gnu"
  "mingw x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
)
# Other commands it runs, and their Debian packages.
tools=("cmake cmake" "makensis nsis" "zip zip" "unzip unzip" "dpkg-deb dpkg" "gzip gzip"
  "apt-get apt" "sha256sum coreutils")
if ((check)); then
  tools+=("lintian lintian" "wine wine" "qemu-aarch64 qemu-user" "file file" "man man-db"
    "lnkinfo liblnk-utils")
fi

die() {
  echo "make-release: $*" >&2
  exit 1
}

missing=()
for entry in "${builds[@]}" "${tools[@]}"; do
  read -r -a fields <<<"$entry"
  command="${fields[-2]}" package="${fields[-1]}"
  command -v "$command" >/dev/null || missing+=("$package (for $command)")
done
((${#missing[@]} == 0)) || die "missing: ${missing[*]}; on Debian: apt-get install ${missing[*]%% *}"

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
# when it fails.
step() {
  local name=$1 log
  shift
  log="$work/logs/${name// /-}.log"
  echo "== $name"
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "$name failed; the whole log is $log"
  fi
}

echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
for entry in "${builds[@]}"; do
  read -r preset _ <<<"$entry"
  build="$work/$preset"
  step "configure $preset" cmake --preset "$preset" -B "$build" -DBUILD_TESTING=OFF
  step "build $preset" cmake --build "$build"
  # CPack leaves a package behind even when a script after it failed.
  if ! (cd "$build" && cpack) >"$work/logs/cpack-$preset.log" 2>&1; then
    tail -n 40 "$work/logs/cpack-$preset.log" >&2
    rm -f "$build"/*.deb* "$build"/*.tar.gz* "$build"/*.zip* "$build"/*.exe*
    die "cpack $preset failed; the whole log is $work/logs/cpack-$preset.log"
  fi
  echo "== cpack $preset"
  shopt -s nullglob
  packages=("$build"/*.deb "$build"/*.tar.gz "$build"/*.zip "$build"/*.exe)
  shopt -u nullglob
  ((${#packages[@]})) || die "cpack $preset made no package"
  for package in "${packages[@]}"; do
    cp "$package" "$package.sha256" "$dist/"
  done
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
  local source version got
  for source in "$@"; do
    version=${source#* }
    rm -rf "$apt/get" && mkdir -p "$apt/get"
    # Debian's source package, or else the same source as Debian's
    # glibc-source package of that version.
    if (cd "$apt/get" && apt-get "${options[@]}" source --download-only "glibc=$version") ||
      (rm -f "$apt/get"/* && cd "$apt/get" && apt-get download "glibc-source=$version"); then
      mv "$apt/get"/* "$dist/sources/"
    elif ((allow_missing_sources)); then
      echo "glibc $version: neither its source package nor glibc-source $version could be fetched" \
        >>"$dist/sources/MISSING"
    else
      echo "cannot fetch the source of glibc $version, which a Linux program carries" >&2
      return 1
    fi
  done
  [[ ! -e "$dist/sources/MISSING" ]] || cat "$dist/sources/MISSING"
}
mapfile -t c_libraries < <(cat "$work"/*/packaging/c-library-source 2>/dev/null | sort -u)
((${#c_libraries[@]})) || die "no build named the source of its C library"
echo "-- C library sources: ${c_libraries[*]}"
step "fetch sources" fetch_sources "${c_libraries[@]}"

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
