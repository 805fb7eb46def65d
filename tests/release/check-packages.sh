#!/usr/bin/env bash
# Checks the packages in the given folders against release.json: each holds
# exactly the files its entry lists and matches its .sha256 file; each
# program carries its protections and runs on every processor model of its
# target, and not below; each package installs, works and goes away again
# (a .deb with dpkg, the installer under Wine). A release folder must hold
# every package, and README's transcripts must print on it what they show.
# With a release, a Windows build signed with a throwaway key must verify,
# and fail to once changed. Each function below says what it requires.
#
#   tests/release/check-packages.sh --in-throwaway-root MODULES DIR...
#   tests/release/check-packages.sh --tools
#
# It installs and removes packages, so it runs as root in a root that is
# thrown away afterwards, as python3 -m release make runs it.
# MODULES is the node_modules folder of a WebAssembly build, with the page
# test's npm packages. Every tool it runs must be there: what is missing
# fails it before anything is checked; --tools checks only that, before the
# build.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/tests/release/checks.sh"
# The release tool, and release.json's rows through it.
release_tool() { PYTHONPATH=$source_dir /usr/bin/python3 -P -m release "$@"; }
targets() { release_tool query targets "$@"; }
artefacts() { release_tool query artefacts "$@"; }
# Every tool, and qemu-user for each target's processor but this one's.
tools=(lintian dpkg dpkg-deb readelf man lnkinfo wine wineserver node python3 unzip tar gzip cmp od
  chromium firefox-esr x86_64-w64-mingw32-g++-posix makensis cmake openssl osslsigncode)
emulators=$(targets system=linux --show emulator | sort -u)
for emulator in $emulators; do
  [[ $emulator == "$(uname -m)" ]] || tools+=("qemu-$emulator")
done
missing=()
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
# And what the release tool reads programs with.
/usr/bin/python3 -c 'import elftools, pefile, debian' 2>/dev/null ||
  missing+=(python3-pyelftools python3-pefile python3-debian)
((${#missing[@]} == 0)) || { echo "check-packages: cannot check without ${missing[*]}" >&2 && exit 1; }
[[ ${1:-} != --tools ]] || { echo "every tool the package checks run is here" && exit 0; }

if [[ ${1:-} != --in-throwaway-root || -z ${2:-} ]]; then
  echo "usage: check-packages.sh --in-throwaway-root MODULES DIR..." >&2
  echo "(it installs packages: python3 -m release make runs it in the release's root)" >&2
  exit 2
fi
modules=$2
shift 2
((EUID == 0)) || { echo "check-packages: installs packages with dpkg, so it runs as root" >&2 && exit 2; }
! dpkg -s elaborazioni >/dev/null 2>&1 || { echo "check-packages: elaborazioni is installed already" >&2 && exit 2; }
[[ -d $modules/puppeteer-core ]] || { echo "check-packages: $modules holds no puppeteer-core" >&2 && exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the program writes: on Linux as it stands, on Windows with CR LF.
expected="$source_dir/tests/expected/output.txt"
sed '$!s/$/\r/' "$expected" >"$work/expected-windows"
error_line=$(cat "$source_dir/tests/expected/write-error.txt")
# The publisher that the installer registers: LICENSE's copyright holder.
vendor=$(sed -n -E 's/^Copyright \(c\) [0-9, -]+ //p' "$source_dir/LICENSE" | head -n 1)
[[ -n $vendor ]] || fail "LICENSE names no copyright holder"
# readme_sh PATTERN: every line of README's sh blocks that matches the
# extended regular expression.
readme_sh() {
  release_tool readme --sh | grep -E -- "$1" || true
}

# Wine, where a Windows package is run: quiet, in a prefix of the caller's or
# of its own, and writing no menu entries into $HOME.
export WINEPREFIX=${WINEPREFIX:-$work/wine-zip} WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d

# listed PACKAGE LISTING: the package's listing (one path a line, a
# directory's ending in /) is what release.json says it holds: each of its
# files, no other file and no other directory.
listed() {
  local package=$1 listing=$2 top holds path want
  IFS=$'\t' read -r top holds <<<"$(artefacts file="${package##*/}" --show top holds)"
  [[ -n $holds ]] || { fail "$package: release.json lists no such package" && return 0; }
  [[ $top == - ]] && top="" || top="$top/"
  want=$(tr ',' '\n' <<<"$holds" | while read -r path; do
    path=$top$path
    echo "$path"
    while [[ $path == */* ]]; do
      path=${path%/*}
      echo "$path/"
    done
  done | LC_ALL=C sort -u)
  listing=$(LC_ALL=C sort -u <<<"$listing")
  local missing unexpected
  missing=$(LC_ALL=C comm -23 <(echo "$want") <(echo "$listing") | paste -sd ' ')
  unexpected=$(LC_ALL=C comm -13 <(echo "$want") <(echo "$listing") | paste -sd ' ')
  [[ -z $missing ]] || fail "$package lacks what release.json says it holds: $missing"
  [[ -z $unexpected ]] || fail "$package holds what release.json does not list: $unexpected"
  # README's links to files reach files the package holds beside it.
  local readme link
  readme=$(grep -E '(^|/)README\.md$' <<<"$listing" | head -n 1)
  [[ -n $readme ]] || return 0
  while read -r link; do
    grep -qxF "${readme%README.md}$link" <<<"$listing" ||
      fail "$package: its $readme links to $link, which the package does not hold"
  done < <(release_tool readme --links)
}

# hardened PROGRAM: the program carries the protections of a hardened
# build, as the suite checks them (python3 -m release check-program), but
# for the control-flow marking, which depends on the toolchain.
hardened() {
  if ! release_tool check-program --hardened "$1" >"$work/hardened" 2>&1; then
    fail "$1 lacks protections: $(paste -sd ';' "$work/hardened")"
  fi
}

# runs PROGRAM TARGET: the program, built for that target of release.json,
# carries its protections, names its oldest kernel, and writes its two lines. A program for another
# processor runs under qemu-user where that is installed, on each processor
# model its target names, and fails on the model below the oldest of them.
runs() {
  local program=$1 emulator cpus below kernel qemu="" cpu
  hardened "$program"
  read -r emulator cpus below kernel <<<"$(targets name="$2" --show emulator cpus below oldest_kernel)"
  [[ -n $emulator ]] || { fail "$program: no target $2 in release.json" && return 0; }
  # The oldest kernel it starts on, as its ABI note says and README's table.
  local noted
  noted=$({ readelf -n "$program" 2>/dev/null || true; } | sed -n -E 's/^ *OS: Linux, ABI: ([0-9.]+)$/\1/p')
  [[ $kernel == - || $noted == "$kernel" || $noted == "$kernel.0" ]] ||
    fail "$program: its ABI note names Linux '$noted' as the oldest kernel; release.json says $kernel"
  [[ $emulator == "$(uname -m)" ]] || qemu=qemu-$emulator
  local models=("")
  [[ $cpus == - ]] || IFS=, read -r -a models <<<"$cpus"
  for cpu in "${models[@]}"; do
    local launcher=()
    [[ -n $qemu ]] && launcher=("$qemu" ${cpu:+-cpu "$cpu"})
    if ! "${launcher[@]}" "$program" </dev/null >"$work/output" 2>&1; then
      fail "$program did not run${cpu:+ on $cpu}"
    elif ! cmp -s "$expected" "$work/output"; then
      fail "$program wrote${cpu:+ on $cpu}: $(od -c "$work/output" | head -n 5)"
    fi
  done
  if [[ -n $qemu && $below != - ]]; then
    local status=0
    # 128 + SIGILL: an instruction the older processor does not have. (The
    # group keeps bash's report of the signal off stderr.)
    { "$qemu" -cpu "$below" "$program" </dev/null >"$work/output" 2>&1; } 2>/dev/null || status=$?
    ((status == 128 + 4)) || fail "$program ran on $below (status $status), older than the oldest processor it is for"
  fi
}

# shows_manual HEADING COMMAND...: the command shows a manual page of the
# program with that section heading, quoting its error line. The page is
# read whole before it is searched, so that nothing dies of SIGPIPE.
shows_manual() {
  local heading=$1 page
  shift
  page=$(MANPAGER=cat MANWIDTH=80 "$@" 2>/dev/null) || return 1
  [[ "$page" == *$'\n'"$heading"$'\n'* && "$page" == *"$error_line"* ]]
}

# notice_glibc NOTICE: the version of glibc that a Linux program's notice
# names.
notice_glibc() {
  sed -n -E 's/^\* The GNU C Library \(glibc\) ([^,]+),.*/\1/p' <<<"$1"
}

# check_notice PACKAGE NOTICE TARGET: a Linux program's notice names the
# libc++ its target links, with the Apache License whole, or none; in a
# release, the sources it says sources/ holds are there, Debian's of glibc
# and of libc++, or sources/MISSING names each that is not, and what it
# holds instead is there.
check_notice() {
  local package=$1 notice=$2 target=$3 version upstream sources libcxx
  libcxx=$(targets name="$target" --show libcxx)
  if [[ $libcxx == - ]]; then
    [[ $notice != *"libc++"* ]] || fail "$package: its notice names libc++, which its target does not link"
  else
    [[ $notice == *"* LLVM's C++ runtime (libc++, with libc++abi), from Debian's package"* ]] ||
      fail "$package: its notice does not name the libc++ its target links"
    [[ $notice == *"$(cat /usr/share/common-licenses/Apache-2.0)"* ]] ||
      fail "$package: its notice does not hold the Apache License, version 2.0, whole"
    if [[ -f "$dir/SHA256SUMS" ]]; then
      local source dsc
      source=$(tr '\n' ' ' <<<"$notice" | tr -s ' ' |
        sed -n -E "s/.*Its complete source code, Debian's source package ([^ ]+) ([^ ]+), is published with the release.*/\1 \2/p")
      if [[ -z $source ]]; then
        fail "$package: its notice does not say where the release holds libc++'s source"
      elif dsc="${source% *}_${source#* }" && [[ ! -f "$dir/sources/${dsc/_*:/_}.dsc" ]]; then
        grep -qF "$source: " "$dir/sources/MISSING" 2>/dev/null ||
          fail "$package: its notice says sources/ holds libc++'s source, $source; it does not, nor does sources/MISSING say so"
      fi
    fi
  fi
  [[ -f "$dir/SHA256SUMS" ]] || return 0
  sources="$dir/sources"
  version=$(notice_glibc "$notice")
  [[ -n $version ]] || { fail "$package: its notice names no version of glibc" && return 0; }
  upstream=${version%-*} upstream=${upstream#*:}
  notice=$(tr '\n' ' ' <<<"$notice" | tr -s ' ')
  if [[ $notice != *"Its complete source code, Debian's source package glibc $version "*" is published with the release"* ]]; then
    fail "$package: its notice does not say where the release holds glibc $version's source"
  elif [[ ! -f "$sources/glibc_${version#*:}.dsc" && ! -f "$sources/glibc-source_${version#*:}_all.deb" ]]; then
    local missing
    missing=$(grep -F "glibc $version: " "$sources/MISSING" 2>/dev/null) ||
      fail "$package: its notice says sources/ holds Debian's source of glibc $version; it does not, nor does sources/MISSING say so"
    [[ $missing != *"sources/ holds the upstream source, glibc_$upstream.orig.tar.xz,"* ||
      -f "$sources/glibc_$upstream.orig.tar.xz" ]] ||
      fail "sources/MISSING says sources/ holds glibc_$upstream.orig.tar.xz; it does not"
  fi
}

# check_c_library DEB NOTICE: in a release, the C library the program
# carries is the one the rule names for its target on the Debian
# release the record was made on (release.json's libc for it): Debian's own
# libc6-dev of the architecture, at the version the record lists, or the
# cross compiler's. Built-Using and the notice must both say so.
check_c_library() {
  local deb=$1 notice=$2 arch records record libc release built_using named want
  records=("$dir"/*.buildinfo)
  record=${records[0]}
  [[ -f $dir/SHA256SUMS && -f $record ]] || return 0
  arch=$(dpkg-deb -f "$deb" Architecture)
  release=$(sed -n -E 's/^Build-Origin: .* ([0-9]+) \(.*\)$/\1/p' "$record")
  libc=$(targets debian="$arch" --show libc --debian-release "$release")
  built_using=$(dpkg-deb -f "$deb" Built-Using)
  named=$(notice_glibc "$notice")
  if [[ $libc == host || $libc == multiarch ]]; then
    want=$(sed -n -E "s/^ libc6-dev:$arch \(= ([^)]+)\).*/\1/p" "$record")
    [[ -n $want ]] || { fail "$deb: the record lists no libc6-dev:$arch, which its row links on Debian $release" && return 0; }
    [[ $built_using == "glibc (= $want),"* ]] ||
      fail "$deb: Built-Using is '$built_using'; its row links Debian's glibc $want on Debian $release"
    [[ $named == "$want" ]] || fail "$deb: its notice names glibc '$named'; its row links Debian's glibc $want"
  else
    [[ $built_using == cross-toolchain-base* ]] ||
      fail "$deb: Built-Using is '$built_using'; its row links the cross compiler's C library on Debian $release"
    grep -qE "^ libc6-dev-[a-z0-9]+-cross:all \(= ${named//./\\.}cross[0-9]+\)" "$record" ||
      fail "$deb: its notice names glibc '$named', which no cross C library of the record was built from"
  fi
}

# check_deb DEB TARGET: lintian finds nothing; it holds what release.json
# lists; python3 -m release check-deb finds nothing (its architecture, its
# Built-Using, no Depends, its Installed-Size, its manual pages, its
# copyright file, no maintainer script); its notice is right; dpkg installs
# it, its program runs and its manual pages show, and dpkg takes every file
# away again.
check_deb() {
  local deb=$1 target=$2 arch
  lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian finds fault with $deb"
  local listing
  listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep .)
  listed "$deb" "$listing"
  # What the file itself must be: the release tool's table of checks.
  local problems
  problems=$(release_tool check-deb --target "$target" "$deb" 2>&1) || fail "$problems"
  local notice
  notice=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt)
  check_notice "$deb" "$notice" "$target"
  check_c_library "$deb" "$notice"
  arch=$(dpkg-deb -f "$deb" Architecture)
  # Another processor's package installs once dpkg knows its architecture.
  [[ $arch == "$(dpkg --print-architecture)" ]] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
    dpkg --add-architecture "$arch"
  echo "  installing $deb with dpkg"
  dpkg -i "$deb" >/dev/null
  runs "$(command -v elaborazioni)" "$target"
  [[ $(command -v elaborazioni) == /usr/bin/elaborazioni ]] || fail "elaborazioni is not on PATH"
  shows_manual DESCRIPTION man elaborazioni || fail "man elaborazioni does not show the manual page"
  shows_manual DESCRIZIONE man -L it elaborazioni || fail "man -L it elaborazioni does not show the Italian page"
  dpkg -r elaborazioni >/dev/null
  local path
  while read -r path; do
    [[ -d "/$path" || ! -e "/$path" ]] || fail "dpkg -r left /$path behind"
  done <<<"$listing"
}

# check_checksums DIR: in a release, every file has its .sha256 file (but
# the sources and the apt repository's index) and a line in SHA256SUMS,
# and `sha256sum -c SHA256SUMS` passes on every one;
# README's transcripts, which show these commands, run as written.
check_checksums() {
  local dir=$1 file output want
  while read -r file; do
    [[ -f "$dir/$file.sha256" ]] || fail "$file has no .sha256 file beside it"
    grep -q "  $file\$" "$dir/SHA256SUMS" || fail "SHA256SUMS does not list $file"
  done < <(cd "$dir" && find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.asc ! -name '*.sha256' ! -path './sources/*' ! -path './apt/*' |
    sed 's|^\./||')
  want=$(sed 's/^[0-9a-f]*  \(.*\)$/\1: OK/' "$dir/SHA256SUMS")
  output=$(as_user "$dir" "sha256sum -c SHA256SUMS" 2>&1) || true
  [[ $output == "$want" ]] || fail "sha256sum -c SHA256SUMS in the release prints: $output"
  release_tool transcripts "$dir" || fail "README's transcripts do not print what it says"
}

# check_tgz ARCHIVE TARGET: it holds what release.json lists, and its
# program runs.
check_tgz() {
  local tgz=$1 target=$2 top
  top=$(basename "$tgz" .tar.gz)
  listed "$tgz" "$(tar -tzf "$tgz")"
  check_notice "$tgz" "$(tar -xzOf "$tgz" "$top/share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt")" "$target"
  mkdir -p "$work/tgz"
  tar -xzf "$tgz" -C "$work/tgz"
  runs "$work/tgz/$top/bin/elaborazioni" "$target"
  rm -rf "$work/tgz"
}

# runs_windows PROGRAM: the Windows program carries its protections and
# writes its two lines, with CR LF.
runs_windows() {
  local program=$1
  hardened "$program"
  wine "$program" </dev/null >"$work/windows-output" 2>/dev/null || fail "$program did not run"
  cmp -s "$work/expected-windows" "$work/windows-output" ||
    fail "$program wrote: $(od -c "$work/windows-output" | head -n 5)"
}

# check_zip ZIP: it holds what release.json lists, and under Wine its program
# runs.
check_zip() {
  local zip=$1 top
  top=$(basename "$zip" .zip)
  listed "$zip" "$(unzip -Z1 "$zip")"
  mkdir -p "$work/zip"
  unzip -q "$zip" -d "$work/zip"
  runs_windows "$work/zip/$top/bin/elaborazioni.exe"
  rm -rf "$work/zip"
}

# listening PORT PID: true once the server PID takes connections on the
# port of 127.0.0.1; false when it ends, or does not within five seconds.
listening() {
  local _
  for _ in $(seq 50); do
    kill -0 "$2" 2>/dev/null || return 1
    (: <>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# check_page FOLDER URL SERVE: the page test (tests/web/check_page.mjs) on the
# page as the ZIP holds it, served at URL, in Chromium and Firefox ESR, with
# and without promise integration and from a file, with the npm packages in
# MODULES.
check_page() {
  local browser mode tried=()
  mkdir -p "$work/screenshots"
  for browser in chromium firefox-esr; do
    for mode in suspends no-suspend file; do
      node "$source_dir/tests/web/check_page.mjs" "$1" "$2" "$modules" "$(command -v "$browser")" "$expected" \
        "$work/screenshots" "$mode" "$3" >"$work/page.log" 2>&1 ||
        fail "the page in $browser ($mode): $(paste -sd ';' "$work/page.log")"
      tried+=("$browser $mode")
    done
  done
  echo "  the page tried in: ${tried[*]}"
}

# check_web_zip ZIP: the web page holds the program, its launcher for
# Node.js, the page's files and the notices of the libraries in the module and
# of the page's JavaScript; the program writes its two lines under Node.js.
check_web_zip() {
  local zip=$1 top
  top=$(basename "$zip" .zip)
  listed "$zip" "$(unzip -Z1 "$zip")"
  mkdir -p "$work/web"
  unzip -q "$zip" -d "$work/web"
  local notices="$work/web/$top/THIRD-PARTY-NOTICES.txt" library
  for library in wasi-libc "libc++-" "libc++abi-" "@bjorn3/browser_wasi_shim"; do
    grep -qF -- "$library" "$notices" || fail "$zip: its notices name no $library"
  done
  # The launcher as README runs it, in the folder the ZIP was unpacked
  # into (README's transcript runs it plain): the two lines, whatever the
  # arguments; a closed stdout reported, with 1.
  local command="sh $top/elaborazioni"
  as_user "$work/web" "$command closed=1 x.wasm --help" </dev/null >"$work/web-output" 2>"$work/web-errors" ||
    fail "'$command' with arguments failed: $(cat "$work/web-errors")"
  cmp -s "$expected" "$work/web-output" || fail "'$command' with arguments wrote: $(od -c "$work/web-output" | head -n 5)"
  local status=0
  as_user "$work/web" "$command >&-" </dev/null 2>"$work/web-errors" || status=$?
  [[ $status == 1 && $(cat "$work/web-errors") == "$error_line" ]] ||
    fail "'$command' with stdout closed: status $status, '$(cat "$work/web-errors")'"
  # The page, served by README's own command. The checks run with a
  # loopback network of their own, where nothing else can listen on its port.
  local serve server
  serve=$(readme_sh "^python3 -m http\\.server .*$top [0-9]+\$")
  if [[ -z $serve ]]; then
    fail "README names no 'python3 -m http.server ... $top PORT'"
  else
    # The server writes its process ID: as_user runs it below a subshell.
    as_user "$work/web" "echo \$\$ >'$work/web-server.pid' && exec $serve" >"$work/web-server.log" 2>&1 &
    server=$!
    if listening "${serve##* }" "$server"; then
      check_page "$work/web/$top" "http://127.0.0.1:${serve##* }/" "$serve"
    else
      fail "'$serve' does not listen: $(cat "$work/web-server.log")"
    fi
    kill "$(cat "$work/web-server.pid")" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work/web"
}

# reg VIEW COMMAND ARGUMENTS...: `wine reg` in the 64-bit or the 32-bit
# registry view. Without /reg:64, reg runs as a 32-bit program in a prefix
# with a 32-bit side and sees only the 32-bit view. Wine's reg takes the
# option after the key.
reg() {
  local view=$1
  shift
  wine reg "$@" "/reg:$view" 2>/dev/null | tr -d '\r'
}

# older_installer: sets older to the path of an installer of this source at
# an older version, 0.0.1, which also installs a file that the current
# version does not have, OLDER-VERSION-ONLY.txt; built with the MinGW-w64
# preset. (Not in a command substitution, whose failed checks would not
# count.)
older_installer() {
  older=""
  local tree="$work/older"
  mkdir -p "$tree"
  tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
  sed -i -E 's/^(  VERSION )[0-9]+\.[0-9]+\.[0-9]+$/\10.0.1/' "$tree/CMakeLists.txt"
  grep -qx '  VERSION 0.0.1' "$tree/CMakeLists.txt" || { fail "could not set the older version" && return 0; }
  echo 'install(FILES LICENSE DESTINATION . RENAME OLDER-VERSION-ONLY.txt)' >>"$tree/CMakeLists.txt"
  {
    cmake -S "$tree" --preset mingw -B "$tree/build" -DBUILD_TESTING=OFF &&
      cmake --build "$tree/build" && mkdir "$tree/out" &&
      PYTHONPATH=$tree /usr/bin/python3 -P -m release pack "$tree/build" "$tree/out"
  } >"$work/older.log" 2>&1 || { fail "the older installer was not built: $(tail -n 5 "$work/older.log")" && return 0; }
  older="$tree/out/elaborazioni-0.0.1-Windows-x86_64.exe"
}

# reg_value VIEW KEY NAME: the type and value of a registry value, as
# "REG_SZ value".
reg_value() {
  reg "$1" query "$2" /v "$3" | sed -n -E "s/^ +$3 +(REG_[A-Z_]+) +(.*)$/\1 \2/p"
}

# check_installer INSTALLER: under Wine, in a new prefix with a 32-bit side,
# the installer installs silently into the 64-bit Program Files over an
# older version, which it removes first, a second run replaces the first
# installation, the uninstall entry holds what Settings > Apps reads, and
# the uninstaller takes away every file, shortcut and registry entry.
check_installer() {
  local installer=$1
  echo "  installing $installer under Wine"
  local -x WINEPREFIX="$work/wine-installer"
  local drive="$WINEPREFIX/drive_c"
  local folder="$drive/Program Files/elaborazioni" folder32="$drive/Program Files (x86)/elaborazioni"
  local menu_folder
  menu_folder=$(artefacts file="${installer##*/}" --show start_menu_folder)
  local menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$menu_folder"
  local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  local vendor_key="HKLM\\Software\\$vendor"
  local version
  version=$(basename "$installer" | sed -E 's/^elaborazioni-([^-]+)-.*/\1/')

  # Without a 32-bit side (Debian: wine32:i386) a 64-bit installer that
  # installed like a 32-bit one would pass.
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
  if [[ ! -d "$drive/windows/syswow64" ]]; then
    fail "the Wine prefix has no 32-bit side (install wine32:i386): the installer cannot be checked"
    return 0
  fi

  # An older version first.
  local older
  older_installer
  if [[ -n $older ]]; then
    wine "$older" /S >/dev/null 2>&1 || fail "$older /S failed"
    wineserver -w
    [[ -f "$folder/OLDER-VERSION-ONLY.txt" ]] || fail "the older version did not install"
  fi

  local round
  for round in first second; do
    wine "$installer" /S >/dev/null 2>&1 || fail "$installer /S failed ($round install)"
    wineserver -w
  done
  [[ ! -e "$folder/OLDER-VERSION-ONLY.txt" ]] || fail "the older version's files are still there after the upgrade"
  if [[ -d $folder ]]; then
    listed "$installer" "$(cd "$folder" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \))"
    runs_windows "$folder/bin/elaborazioni.exe"
  else
    fail "nothing installed under 'C:\Program Files\elaborazioni'"
  fi
  [[ ! -e $folder32 ]] || fail "the installer put files under 'C:\Program Files (x86)', the 32-bit programs' folder"

  local target
  # Debian 13's lnkinfo doubles each backslash of the path.
  target=$(lnkinfo "$menu/elaborazioni.lnk" 2>/dev/null | tr -d '\r' | sed -n 's/^\tLocal path\t*: //p' |
    sed 's/\\\\/\\/g') || true
  [[ "$target" == 'C:\Program Files\elaborazioni\bin\elaborazioni.exe' ]] ||
    fail "the Start-menu shortcut points to '$target'"
  # The Start-menu entries are those release.json names.
  local shortcuts named apps_entry
  shortcuts=$(cd "$menu" 2>/dev/null && find . -name '*.lnk' | sed 's|^\./||; s|\.lnk$||' | LC_ALL=C sort | paste -sd ' ') ||
    shortcuts=""
  IFS=$'\t' read -r named apps_entry <<<"$(artefacts file="${installer##*/}" --show start_menu apps_entry)"
  named=$(tr ',' '\n' <<<"$named" | LC_ALL=C sort | paste -sd ' ')
  [[ -n $shortcuts && $shortcuts == "$named" ]] ||
    fail "the Start menu holds the entries '$shortcuts'; release.json names '$named'"

  local entry
  entry=$(reg 64 query "$uninstall_key\\elaborazioni") || true
  [[ "$entry" =~ DisplayVersion\ +REG_SZ\ +$version($'\n'|$) ]] ||
    fail "the uninstall entry in the 64-bit registry does not name version $version: $entry"
  [[ "$entry" == *"Publisher    REG_SZ    $vendor"* ]] || fail "the uninstall entry names no publisher '$vendor'"
  # What Settings > Apps reads: the name release.json gives, the folder, the size
  # of the installed files in KiB, the unattended uninstall, and no modify or
  # repair buttons.
  local key="$uninstall_key\\elaborazioni" value bytes
  bytes=$(($(find "$folder" -type f -printf '%s+')0))
  local -A values=(
    [DisplayName]="REG_SZ $apps_entry"
    [InstallLocation]='REG_SZ C:\Program Files\elaborazioni'
    [QuietUninstallString]='REG_SZ "C:\Program Files\elaborazioni\Uninstall.exe" /S'
    [EstimatedSize]="REG_DWORD $(printf '0x%x' $((bytes / 1024)))"
    [NoModify]='REG_DWORD 0x1'
    [NoRepair]='REG_DWORD 0x1'
  )
  for value in "${!values[@]}"; do
    [[ "$(reg_value 64 "$key" "$value")" == "${values[$value]}" ]] ||
      fail "the uninstall entry's $value is '$(reg_value 64 "$key" "$value")', not '${values[$value]}'"
  done
  # One entry in the 64-bit view, none in the 32-bit one.
  local view want entries
  for view in 64:1 32:0; do
    want=${view#*:} view=${view%:*}
    entries=$(reg "$view" query "$uninstall_key" | grep -ci 'elaborazioni') || true
    ((entries == want)) ||
      fail "$entries uninstall entries in the $view-bit registry after installing twice; $want expected"
  done

  # README's unattended removal, as a command prompt runs it: when it
  # returns, the files and the uninstall entry are gone.
  local removal
  mapfile -t removal < <(release_tool readme --block "windows: unattended removal")
  ((${#removal[@]})) || fail "README gives no unattended removal"
  printf '%s\r\n' "${removal[@]}" >"$drive/removal.cmd"
  wine cmd /c 'C:\removal.cmd' >/dev/null 2>&1 || fail "README's unattended removal failed"
  local left
  left=$(find "$drive" -ipath '*elaborazioni*' 2>/dev/null) || true
  [[ -z "$left" ]] || fail "uninstalling left files behind: $left"
  local key
  for key in "$uninstall_key\\elaborazioni" "$vendor_key"; do
    for view in 64 32; do
      if reg "$view" query "$key" >/dev/null; then
        fail "uninstalling left the registry key $key in the $view-bit view"
      fi
    done
  done
  wineserver -w
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}

# check_signing: a Windows build signed with a throwaway self-signed
# certificate, whose program (in the ZIP) and installer osslsigncode
# accepts, and rejects each once one byte of it is changed.
check_signing() {
  local signing="$work/signing"
  mkdir "$signing"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=elaborazioni signing test" \
    -addext extendedKeyUsage=codeSigning -keyout "$signing/key.pem" -out "$signing/certificate.pem" 2>/dev/null
  (cd "$source_dir" && cmake --preset mingw -B "$signing/build" -DBUILD_TESTING=OFF >/dev/null)
  cmake --build "$signing/build" --target elaborazioni >/dev/null
  mkdir "$signing/out"
  release_tool pack --sign-certificate "$signing/certificate.pem" --sign-key "$signing/key.pem" \
    "$signing/build" "$signing/out" >/dev/null
  local installers zips
  shopt -s nullglob
  installers=("$signing/out"/*.exe)
  zips=("$signing/out"/*.zip)
  shopt -u nullglob
  ((${#installers[@]} == 1 && ${#zips[@]} == 1)) || { fail "pack made no signed installer and ZIP" && return 0; }
  unzip -q "${zips[0]}" -d "$signing/zip"
  (cd "$signing/out" && sha256sum --quiet -c "$(basename "${installers[0]}").sha256") ||
    fail "the installer's .sha256 is not that of the signed installer"
  local file
  for file in "${installers[0]}" "$signing/zip"/*/bin/elaborazioni.exe; do
    echo "  signed: $(basename "$file")"
    verify_signed "$file" "$signing" || fail "$file: the signature does not verify: $(tail -n 3 "$signing/verify.log")"
    cp "$file" "$signing/changed.exe"
    change_byte "$signing/changed.exe"
    ! cmp -s "$file" "$signing/changed.exe" || fail "could not change a byte of $file"
    if verify_signed "$signing/changed.exe" "$signing"; then
      fail "$file: still verifies with a byte changed"
    fi
  done
  rm -rf "$signing"
}

# verify_signed FILE FOLDER: osslsigncode accepts its signature by FOLDER's
# certificate.
verify_signed() {
  osslsigncode verify -CAfile "$2/certificate.pem" -in "$1" >"$2/verify.log" 2>&1
}

# check_apt_index DIR: a release's apt index, where it has one, is what
# python3 -m release apt-repository --check asks (the .debs at the top, as
# they are, and nothing else; the release's date; its checksums).
check_apt_index() {
  local dir=$1 problems
  [[ -f $dir/apt/Packages ]] || return 0
  echo "== the apt index"
  problems=$(release_tool apt-repository --check "$dir" 2>&1) || fail "$problems"
}

# The packages release.json lists, each where it is in a DIR, with its
# .sha256 file; a release must hold every one. Any other package fails.
releases=0
for dir in "$@"; do
  release=0
  if [[ -f "$dir/SHA256SUMS" ]]; then
    release=1 releases=$((releases + 1))
    echo "== README's checksum commands in $dir"
    check_checksums "$dir"
    check_apt_index "$dir"
  fi
  found=0
  while IFS=$'\t' read -r kind file target; do
    package="$dir/$file"
    if [[ ! -f $package ]]; then
      ((!release)) || fail "the release lacks $file, which release.json lists"
      continue
    fi
    found=$((found + 1))
    echo "== $package"
    (cd "$dir" && sha256sum --quiet -c "$file.sha256") || fail "$package does not match its .sha256 file"
    case $kind in
    deb) check_deb "$package" "$target" ;;
    archive) check_tgz "$package" "$target" ;;
    web) check_web_zip "$package" ;;
    zip) check_zip "$package" ;;
    installer) check_installer "$package" ;;
    *) fail "$package: release.json gives it a kind, $kind, that nothing checks" ;;
    esac
  done < <(artefacts --show kind file target)
  shopt -s nullglob
  for package in "$dir"/*.deb "$dir"/*-Linux-*.tar.gz "$dir"/*.zip "$dir"/*.exe; do
    artefacts file="${package##*/}" --show file | grep -q . || fail "$package: a package that release.json does not list"
  done
  shopt -u nullglob
  ((found)) || fail "no package in $dir"
done
# A release's Windows packages may be signed.
signed=""
if ((releases)); then
  echo "== signing"
  check_signing
  signed=", and signed ones verify"
fi
finish "all packages check out$signed"
