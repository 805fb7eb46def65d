#!/usr/bin/env bash
# Builds and tests every target of release.json in the new Debian root that
# python3 -m release make makes for it, packs the published ones,
# and writes the build record and SHA256SUMS. Elsewhere it gives other bytes.
#
#   packaging/release/build-release.sh [--allow-missing-sources] [--no-tests] [--target NAME]... --source ARCHIVE DIR
#
# ARCHIVE is the source archive this tree was unpacked from; DIR gets the
# release. --allow-missing-sources goes on when the mirror lacks a C
# library's complete source (sources/MISSING then says so); --no-tests is for
# a rebuild of bytes a release has tested; --target builds only those
# targets. SOURCE_DATE_EPOCH must be set.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# The release tool: release.json's targets, the version and the clang, and
# the apt repository.
release_tool() { PYTHONPATH=$source_dir /usr/bin/python3 -P -m release "$@"; }
manifest() { release_tool query "$@"; }
targets() { manifest targets "$@"; }

allow_missing_sources=0
run_tests=1
source_archive=""
only=()
while [[ ${1:-} == --* ]]; do
  case $1 in
  --target) only+=("$2") && shift ;;
  --allow-missing-sources) allow_missing_sources=1 ;;
  --no-tests) run_tests=0 ;;
  --source) source_archive=$2 && shift ;;
  *) echo "build-release: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done

# Every target of release.json; the root holds what builds, tests and checks
# them, as release.json names them.
all=$(targets --show name)
mapfile -t presets <<<"$all"
published=$(targets publish=true --show name)
[[ -n ${1:-} ]] || { echo "build-release: name the folder for the release" >&2 && exit 2; }
[[ -n ${SOURCE_DATE_EPOCH:-} ]] || { echo "build-release: SOURCE_DATE_EPOCH must be set" >&2 && exit 2; }
[[ -f $source_archive ]] || { echo "build-release: name the source archive with --source" >&2 && exit 2; }
# A rebuild without tests makes only what is published.
((run_tests)) || mapfile -t presets <<<"$published"
((${#only[@]} == 0)) || presets=("${only[@]}")
dist=$(realpath -m "$1")
work="$source_dir/build/release-work"
PROJECT=elaborazioni
version=$(manifest version)

die() {
  echo "build-release: $*" >&2
  exit 1
}

if [[ -e "$dist" && -n "$(ls -A "$dist")" && ! -e "$dist/SHA256SUMS" ]]; then
  die "$dist is not empty and holds no earlier release; name another folder"
fi
rm -rf "$dist" "$work"
mkdir -p "$dist" "$work/logs"

# stage NAME COMMAND...: one line for the stage as it starts, and its time as
# it ends; its output goes to a log, shown when it fails. The command runs in
# a subshell of its own with errexit on and outside any condition, where
# bash would ignore errexit: the first
# command that fails in it, in a function it calls too, stops the stage, and
# the release stops with the stage's name and that command.
stage() {
  local name=$1 log status start=$SECONDS
  shift
  log="$work/logs/${name// /-}.log"
  echo "== $name"
  set +e
  (
    set -eE
    trap 'echo "build-release: $name: \`$BASH_COMMAND\` failed with status $?" >&2' ERR
    "$@"
  ) >"$log" 2>&1
  status=$?
  set -e
  if ((status)); then
    tail -n 40 "$log" >&2
    die "$name failed; the whole log is $log"
  fi
  echo "   $((SECONDS - start)) s"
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

cp "$source_archive" "$dist/"
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

# apt, run as the build's user, writes no cache of its own, so that a user
# who is not root can fetch with it too.
apt="$work/apt"
apt_options=(-o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
# apt_fetch COMMAND...: apt-get, or apt's helper for one file, in $apt/get.
# Fails only where the mirror does not have what is asked for: apt knows no
# such version, or the mirror answers 404 for one of its files. Any other
# failure ends the stage.
apt_fetch() {
  local status=0
  rm -rf "$apt/get" && mkdir -p "$apt/get"
  cd "$apt/get"
  "$@" >"$apt/fetch.log" 2>&1 || status=$?
  cd - >/dev/null
  cat "$apt/fetch.log"
  ((status)) || return 0
  if grep -qE "404 +Not Found|Unable to find a source package|Can not find version|Version '[^']*' for '[^']*' was not found" \
    "$apt/fetch.log"; then
    return 1
  fi
  echo "$* failed with status $status" >&2
  exit "$status"
}
# The libc++ of each Linux program that release.json gives one: Debian's
# libc++-N-dev for that architecture, of the root's clang-N's version,
# unpacked into $work/libc++/ARCH, since two architectures' packages of it
# cannot be installed side by side. Its file PACKAGE holds the package's
# control fields, for the notices.
clang=$(manifest clang)
declare -A libcxx=()
for preset in "${presets[@]}"; do
  arch=$(targets name="$preset" --show libcxx)
  [[ $arch == - ]] || libcxx[$preset]=$arch
done
unpack_libcxx() {
  local version arch deb
  version=$(dpkg-query -W -f='${Version}' "clang-$clang")
  for arch in "$@"; do
    rm -rf "$work/libc++/get" && mkdir -p "$work/libc++/get"
    (cd "$work/libc++/get" && apt-get "${apt_options[@]}" download "libc++-$clang-dev:$arch=$version")
    deb=$(echo "$work/libc++/get"/*.deb)
    dpkg-deb -x "$deb" "$work/libc++/$arch"
    dpkg-deb -f "$deb" Package Version Source >"$work/libc++/$arch/PACKAGE"
    echo " libc++-$clang-dev:$arch (= $version)" | tee -a "$work/libc++/unpacked"
  done
}
if ((${#libcxx[@]})); then
  mapfile -t architectures < <(printf '%s\n' "${libcxx[@]}" | sort -u)
  stage "unpack libc++" unpack_libcxx "${architectures[@]}"
fi

# Every build is configured first: configure names the C library that each
# program will carry, whose source is fetched before anything is compiled.
# A program that links libc++ is built with clang and lld, against the
# unpacked libc++, by the Linux toolchain, natively too.
for preset in "${presets[@]}"; do
  options=()
  [[ -z ${libcxx[$preset]:-} ]] || options=(-DELABORAZIONI_LIBCXX_ROOT="$work/libc++/${libcxx[$preset]}")
  stage "configure $preset" cmake -S "$source_dir" --preset "$preset" -B "$work/$preset" "${options[@]}"
done

# The exact source of each C library in the Linux programs, as their licence
# asks, from Debian's archive, through the machine's own apt, whose deb-src
# lines python3 -m release make gave the root and whose lists it
# fetched.
fetch_sources() {
  mkdir -p "$apt" "$dist/sources"
  : >"$work/c-library-sources"
  # The mirror, for the upstream tarball, which Debian keeps beside the
  # source packages of every revision made from it.
  local mirror
  # shellcheck disable=SC2016 # a format of apt's, not the shell's
  mirror=$(apt-get "${apt_options[@]}" indextargets --format '$(REPO_URI)' 'Identifier: Packages' |
    grep -v -- '-security/' | head -n 1)
  local source version upstream
  for source in "$@"; do
    version=${source#* } upstream=${version%-*}
    upstream=${upstream#*:}
    # Debian's source package, or else Debian's glibc-source package of that
    # version, which holds the same source, or else the upstream tarball.
    # What the release holds of it, for the notices: complete or upstream
    # (nothing where it holds none).
    if apt_fetch apt-get "${apt_options[@]}" source --download-only "glibc=$version" ||
      apt_fetch apt-get "${apt_options[@]}" download "glibc-source=$version"; then
      mv "$apt/get"/* "$dist/sources/"
      echo "$version complete" >>"$work/c-library-sources"
      continue
    fi
    if ! ((allow_missing_sources)); then
      echo "the mirror has neither Debian's source package glibc $version nor glibc-source $version," \
        "which a Linux program carries: the release would lack its complete source" \
        "(--allow-missing-sources makes it all the same, with what the mirror has)" >&2
      return 1
    fi
    if apt_fetch /usr/lib/apt/apt-helper download-file "${mirror%/}/pool/main/g/glibc/glibc_$upstream.orig.tar.xz" \
      "glibc_$upstream.orig.tar.xz"; then
      mv "$apt/get"/* "$dist/sources/"
      echo "glibc $version: the mirror has neither its source package nor glibc-source $version;" \
        "sources/ holds the upstream source, glibc_$upstream.orig.tar.xz, without Debian's changes" \
        >>"$dist/sources/MISSING"
      echo "$version upstream" >>"$work/c-library-sources"
    else
      echo "glibc $version: the mirror has no source of it at all, not even upstream's" >>"$dist/sources/MISSING"
    fi
  done
  [[ ! -e "$dist/sources/MISSING" ]] || cat "$dist/sources/MISSING"
}
# The source of each libc++ that a Linux program carries, Debian's source
# package of it, as its notice says: complete, or else missing, where the
# mirror lacks it and --allow-missing-sources lets the release go on.
fetch_libcxx_sources() {
  mkdir -p "$apt" "$dist/sources"
  : >"$work/libcxx-sources"
  local source package version
  for source in "$@"; do
    package=${source% *} version=${source#* }
    if apt_fetch apt-get "${apt_options[@]}" source --download-only "$package=$version"; then
      mv "$apt/get"/* "$dist/sources/"
      echo "$source complete" >>"$work/libcxx-sources"
    elif ((allow_missing_sources)); then
      echo "$package $version: the mirror does not have this source package, of the libc++ that the Linux" \
        "programs carry" >>"$dist/sources/MISSING"
      echo "$source missing" >>"$work/libcxx-sources"
    else
      echo "the mirror has no source package $package $version, of the libc++ that a Linux program carries:" \
        "the release would lack its complete source (--allow-missing-sources makes it all the same)" >&2
      return 1
    fi
  done
}
# The configure step of each Linux build names the C library its programs
# carry in packaging/c-library-source (see
# packaging/cpack/linked-libraries.cmake).
mapfile -t c_libraries < <(for preset in "${presets[@]}"; do
  grep -qx "$preset" <<<"$published" || continue
  cat "$work/$preset/packaging/c-library-source" 2>/dev/null || true
done | sort -u)
((${#c_libraries[@]})) || die "no build named the source of its C library"
echo "-- C library sources: ${c_libraries[*]}"
stage "fetch sources" fetch_sources "${c_libraries[@]}"
# And the libc++ each names in packaging/libcxx-source.
mapfile -t libcxx_sources < <(for preset in "${presets[@]}"; do
  grep -qx "$preset" <<<"$published" || continue
  cat "$work/$preset/packaging/libcxx-source" 2>/dev/null || true
done | sort -u)
if ((${#libcxx_sources[@]})); then
  echo "-- libc++ sources: ${libcxx_sources[*]}"
  stage "fetch libc++ sources" fetch_libcxx_sources "${libcxx_sources[@]}"
fi
# Each Linux program's notice says what the release holds of its C
# library's source and its libc++'s.
for preset in "${presets[@]}"; do
  [[ -f "$work/$preset/packaging/c-library-source" ]] || continue
  read -r _ c_library_version <"$work/$preset/packaging/c-library-source"
  held=$(awk -v version="$c_library_version" '$1 == version { print $2 }' "$work/c-library-sources")
  options=(-DELABORAZIONI_C_LIBRARY_SOURCE="$held")
  if [[ -f "$work/$preset/packaging/libcxx-source" ]]; then
    held=$(grep -F -- "$(cat "$work/$preset/packaging/libcxx-source") " "$work/libcxx-sources" | awk '{ print $3 }') || true
    options+=(-DELABORAZIONI_LIBCXX_SOURCE="$held")
  fi
  stage "configure $preset" cmake -S "$source_dir" -B "$work/$preset" "${options[@]}"
done

# Each build is tested whole, as the workflows test it, and a published
# one is then packed: the programs users get are the ones the suite ran on.
export WINEDEBUG=-all
suites=()
for preset in "${presets[@]}"; do
  stage "build $preset" cmake --build "$work/$preset"
  if ((run_tests)); then
    stage "test $preset" ctest --test-dir "$work/$preset" --output-on-failure --no-tests=error
    suites+=("$preset: $(grep -E '^[0-9]+% tests passed' "$work/logs/test-$preset.log")")
  fi
  if grep -qx "$preset" <<<"$published"; then
    stage "cpack $preset" package "$preset"
  fi
done

# A signed release is also an apt repository of its .debs, in apt/;
# python3 -m release make signs it with SHA256SUMS. apt refuses an unsigned
# repository, so an unsigned release has none.
if [[ ${ELABORAZIONI_APT_REPOSITORY:-0} == 1 ]]; then
  stage "apt repository" release_tool apt-repository "$dist"
fi

# The build record: what this machine had, for a rebuild of the same bytes.
# python3 -m release make, outside the root, gives the commit (ELABORAZIONI_COMMIT),
# the signing key's fingerprint (ELABORAZIONI_OPENPGP_KEY), and
# ELABORAZIONI_PACKAGE_CHECKS=0 when the package checks will not run.
record() {
  local record="$dist/$PROJECT-$version.buildinfo"
  {
    echo "Format: 1.0"
    echo "Source: $PROJECT"
    echo "Version: $version"
    echo "Source-Commit: ${ELABORAZIONI_COMMIT:-unknown}"
    echo "Source-Archive: $(sha256sum "$dist/${source_archive##*/}" | cut -d ' ' -f 1) ${source_archive##*/}"
    # shellcheck source=/dev/null # the machine's own file
    echo "Build-Origin: $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "Build-Mirrors:"
    sed -n 's/^deb /  deb /p' /etc/apt/sources.list
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Build-Foreign-Architectures: $(dpkg --print-foreign-architectures | sort | xargs)"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    local signatures=SHA256SUMS.asc repository="none, apt refuses an unsigned one"
    [[ ! -f $dist/apt/Release ]] || signatures+=", apt/InRelease and apt/Release.gpg" repository=apt/
    if [[ -n ${ELABORAZIONI_OPENPGP_KEY:-} ]]; then
      echo "OpenPGP-Signature: $signatures, key $ELABORAZIONI_OPENPGP_KEY"
    else
      echo "OpenPGP-Signature: none, the release is unsigned"
    fi
    echo "Apt-Repository: $repository"
    # What the release ran on these bytes before it was published.
    echo "Tests:"
    if ((${#suites[@]})); then
      printf ' %s\n' "${suites[@]}"
    else
      echo " none (--no-tests)"
    fi
    if [[ ${ELABORAZIONI_PACKAGE_CHECKS:-1} == 1 ]]; then
      echo "Package-Checks: packaging/checks/check-packages.sh, passed before the release was published"
    else
      echo "Package-Checks: none (--no-check)"
    fi
    # Each suite and the date of its Release file, as the root fetched it.
    echo "Build-Suites:"
    local list
    for list in /var/lib/apt/lists/*_InRelease; do
      sed -n -E 's/^(Codename|Date): (.*)$/\2/p' "$list" | paste -sd '|' | awk -F '|' '{ printf " %s %s\n", $1, $2 }'
    done | sort
    echo "Installed-Build-Depends:"
    dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture} (= ${Version})\n' |
      awk '$1 == "installed" { print " " $2, $3, $4 }' | LC_ALL=C sort | sed '$!s/$/,/'
    # The packages unpacked rather than installed: each architecture's libc++.
    echo "Unpacked-Build-Depends:"
    [[ ! -f "$work/libc++/unpacked" ]] || LC_ALL=C sort "$work/libc++/unpacked" | sed '$!s/$/,/'
    # What this build made, as Debian's .buildinfo lists it: every file of
    # the release but the record itself and the checksum files.
    echo "Checksums-Sha256:"
    (cd "$dist" && find . -type f ! -name SHA256SUMS ! -name '*.sha256' ! -name "${record##*/}" |
      sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum | while read -r sum file; do
      echo " $sum $(stat -c %s "$file") $file"
    done)
  } >"$record"
}
stage "build record" record

# Checksums: a .sha256 file beside the source archive and the record, as cpack
# writes one beside each package, and SHA256SUMS for every file but those.
for file in "${source_archive##*/}" "$PROJECT-$version.buildinfo"; do
  (cd "$dist" && sha256sum "$file" >"$file.sha256")
done
(cd "$dist" && find . -type f ! -name SHA256SUMS ! -name '*.sha256' | sed 's|^\./||' | LC_ALL=C sort |
  xargs sha256sum) >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$dist/SHA256SUMS"
check_sums() {
  cd "$dist" && sha256sum --quiet -c SHA256SUMS
}
stage "SHA256SUMS" check_sums
