#!/usr/bin/env bash
# The checks that have logic of their own, and the package checks' helpers,
# each given one planted fault, which it must report: a table, a row a fault
# (the checks of programs have theirs in release/tests). The same checks pass on the
# tree as it is in the rest of the suite.
#
#   tests/planted_faults.sh SOURCE_DIR PYTHON [NODE]
#   tests/planted_faults.sh --packages SOURCE_DIR RELEASE MODULES
#
# NODE, where the machine has it, runs the row of the WebAssembly module's
# check. --packages plants faults for the package checks in copies of a
# release's packages, and runs them as the release does, as root in its
# throwaway root, with the page test's npm packages in MODULES.
# shellcheck disable=SC2016 # Markdown and sed, not the shell, read the backquotes
set -uo pipefail
packages=0
[[ ${1:-} != --packages ]] || { packages=1 && shift; }
source_dir=$(realpath "$1")
python=${2:-}
node=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The checks run in the work folder: check_program.cmake keeps its files
# below the folder it runs in.
cd "$work" || exit 1
expected="$source_dir/tests/expected"
failures=0

# planted NAME MESSAGE COMMAND...: with the fault NAME planted, COMMAND fails
# and says MESSAGE.
planted() {
  local name=$1 message=$2 output status=0
  shift 2
  output=$("$@" 2>&1 </dev/null) || status=$?
  if ((status == 0)); then
    echo "FAIL: $name: the check passed"
    failures=$((failures + 1))
  elif [[ $output != *"$message"* ]]; then
    echo "FAIL: $name: the check failed without saying '$message': $(tail -n 5 <<<"$output")"
    failures=$((failures + 1))
  else
    echo "caught: $name"
  fi
}
# report: fails unless every planted fault was caught.
report() {
  ((failures == 0)) || { echo "$failures planted fault(s) not caught" && exit 1; }
  echo "every planted fault caught"
}
# unchanged NAME FILE SUM: FILE still has the checksum SUM.
unchanged() {
  [[ $(sha256sum <"$2") == "$3" ]] || { echo "FAIL: $1: $2 was changed" && failures=$((failures + 1)); }
}

if ((packages)); then
  release=$2 modules=$3
  check=("$source_dir/tests/release/check-packages.sh" --in-throwaway-root "$modules")
  tgz=$(cd "$release" && echo elaborazioni-*-Linux-x86_64.tar.gz)
  deb=$(cd "$release" && echo elaborazioni_*_amd64.deb)
  top=${tgz%.tar.gz}
  [[ -f $release/$tgz && -f $release/$deb ]] || { echo "FAIL: $release holds no x86-64 archive and .deb" && exit 1; }
  # folder NAME: a folder for the row, and the x86-64 archive unpacked.
  folder() {
    mkdir -p "$work/$1/unpacked"
    tar -xzf "$release/$tgz" -C "$work/$1/unpacked"
  }
  # pack NAME [FILE]: the row's archive packed again as FILE, with its .sha256.
  pack() {
    local file=${2:-$tgz}
    tar -C "$work/$1/unpacked" -czf "$work/$1/$file" "$top"
    rm -rf "$work/$1/unpacked"
    (cd "$work/$1" && sha256sum "$file" >"$file.sha256")
  }
  folder archive-extra && touch "$work/archive-extra/unpacked/$top/bin/extra" && pack archive-extra
  folder archive-missing && rm "$work/archive-missing/unpacked/$top/share/man/man1/elaborazioni.1" &&
    pack archive-missing
  folder archive-output && printf '#!/bin/sh\necho 13\n' >"$work/archive-output/unpacked/$top/bin/elaborazioni" &&
    pack archive-output
  folder sha256 && pack sha256 && printf 'x' >>"$work/sha256/$tgz"
  folder unlisted && pack unlisted "${tgz/x86_64/planted}"
  # deb NAME COMMAND...: the row's .deb, unpacked, changed by COMMAND, run
  # in its tree, and built again, with its .sha256.
  deb() {
    local tree="$work/$1/tree"
    mkdir -p "$work/$1" && dpkg-deb -R "$release/$deb" "$tree" && (cd "$tree" && "${@:2}") &&
      dpkg-deb --root-owner-group -b "$tree" "$work/$1/$deb" >/dev/null &&
      rm -rf "$tree" && (cd "$work/$1" && sha256sum "$deb" >"$deb.sha256")
  }
  deb deb-arch sed -i 's/^Architecture: amd64$/Architecture: i386/' DEBIAN/control
  # Faults that only lintian, the notice's check and dpkg -r see.
  deb lintian sed -i 's/^Section: utils$/Section: no-such-section/' DEBIAN/control
  deb apache-partial sed -i '/^   END OF TERMS AND CONDITIONS$/d' usr/share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt
  deb left-behind sh -c 'echo /usr/share/doc/elaborazioni/README.md >DEBIAN/conffiles'
  # Release folders: one that lacks a package, one whose SHA256SUMS lacks one.
  folder release-lacks && pack release-lacks && (cd "$work/release-lacks" && sha256sum "$tgz" >SHA256SUMS)
  folder unsummed && pack unsummed && : >"$work/unsummed/SHA256SUMS"
  # A release whose apt index names its .deb as it was before a change.
  mkdir -p "$work/apt-stale" && cp "$release/$deb" "$work/apt-stale/" &&
    SOURCE_DATE_EPOCH=0 env -C "$source_dir" /usr/bin/python3 -m release apt-repository "$work/apt-stale" &&
    cp "$work/deb-arch/$deb" "$work/deb-arch/$deb.sha256" "$work/apt-stale/" &&
    (cd "$work/apt-stale" && sha256sum "$deb" >SHA256SUMS)

  # name | what the check must say | the check
  planted archive-extra "holds what release.json does not list: $top/bin/extra" "${check[@]}" "$work/archive-extra"
  planted archive-missing "lacks what release.json says it holds: $top/share/man/man1/elaborazioni.1" \
    "${check[@]}" "$work/archive-missing"
  planted archive-output "wrote:" "${check[@]}" "$work/archive-output"
  planted sha256 "does not match its .sha256 file" "${check[@]}" "$work/sha256"
  planted unlisted "a package that release.json does not list" "${check[@]}" "$work/unlisted"
  planted deb-arch "its Architecture is i386, not its target's" "${check[@]}" "$work/deb-arch"
  planted lintian "lintian finds fault with" "${check[@]}" "$work/lintian"
  planted apache-partial "does not hold the Apache License, version 2.0, whole" "${check[@]}" "$work/apache-partial"
  planted release-lacks "the release lacks $deb" "${check[@]}" "$work/release-lacks"
  planted unsummed "SHA256SUMS does not list $tgz" "${check[@]}" "$work/unsummed"
  planted apt-stale "apt/Packages does not index the release's .debs as they are: " "${check[@]}" "$work/apt-stale"
  # Last: a conffile outlives dpkg -r, until it is purged.
  planted left-behind "dpkg -r left /usr/share/doc/elaborazioni/README.md behind" "${check[@]}" "$work/left-behind"
  dpkg --purge elaborazioni >/dev/null 2>&1
  report
  exit 0
fi

# A copy of what the generator and the documents' check read, with README
# stale and no longer quoting the program's first line.
tree="$work/tree"
mkdir -p "$tree/web" "$tree/packaging/debian" "$tree/doc/it"
mkdir "$tree/release"
cp "$source_dir"/release/*.py "$tree/release/"
cp -r "$source_dir/cmake" "$source_dir/release.json" "$source_dir/CMakeLists.txt" "$source_dir/README.md" "$tree/"
cp "$source_dir/web/package.json" "$source_dir/web/package-lock.json" "$tree/web/"
cp "$source_dir/packaging/debian/changelog" "$tree/packaging/debian/"
cp "$source_dir/doc/elaborazioni.1.in" "$tree/doc/"
cp "$source_dir/doc/it/elaborazioni.1.in" "$tree/doc/it/"
sed -i -e 's/^| `elaborazioni-[0-9.]*-Windows-x86_64.zip` |/| `elaborazioni-0.9-Windows-x86_64.zip` |/' \
  -e "s/^Il numero risultante dalle elaborazioni e':  14$/Il numero risultante: 14/" "$tree/README.md"
readme_sum=$(sha256sum <"$tree/README.md")
# generate TREE [OPTION...]: the generator of the tree TREE.
generate() { (cd "$1" && shift && "$python" -m release generate "$@"); }
# Copies of it whose data drop a floor README names: the 32-bit ARM
# program's oldest model, the model below the 32-bit x86 one's.
cp -r "$tree" "$work/no-oldest" && sed -i 's/"cpus": \["arm926", /"cpus": [/' "$work/no-oldest/release.json"
cp -r "$tree" "$work/no-below" && sed -i 's/"below": "pentium",/"below": "",/' "$work/no-below/release.json"

# The transcript runner, on READMEs of one block each, run by bash.
transcript() {
  printf '<!-- transcript: in the source folder -->\n```console\n%s\n```\n' "$1" >"$work/$2.md"
}
transcript $'$ exit 3' wrong-status
transcript $'$ echo one\ntwo' wrong-output
printf '```console\n$ echo one\none\n```\n' >"$work/unmarked.md"
transcript $'$ echo abc\na*' pattern-character
transcript $'$ echo a*c\na*c\n$ printf "x\\ny\\nz\\n"\nx\n...' good
runner=(env -C "$source_dir" "$python" -m release transcripts --place source)

# Stand-ins for the program: one that writes another number, one that does
# not wait for Enter, one that takes one byte of a typed line.
line_1=$(sed -n 1p "$expected/output.txt")
line_2=$(sed -n 2p "$expected/output.txt")
printf '#!/bin/sh\nprintf "%%s\\n%%s" "%s" "%s"\n' "$line_1" "${line_2%24}25" >"$work/wrong-number"
printf '#!/bin/sh\nprintf "%%s\\n%%s" "%s" "%s"\n' "$line_1" "$line_2" >"$work/no-wait"
printf '#!/bin/sh\nprintf "%%s\\n%%s" "%s" "%s"\ndd bs=1 count=1 2>/dev/null >/dev/null\n' "$line_1" "$line_2" >"$work/one-byte"
chmod +x "$work/wrong-number" "$work/no-wait" "$work/one-byte"
terminal=(sh "$source_dir/tests/terminal.sh")

# A page whose notices hold only the first line of a two-line licence.
mkdir -p "$work/page/a" "$work/modules/a"
printf 'Licence A\nits second line\n' >"$work/modules/a/LICENSE"
printf 'library text\n' >"$work/library-copyright"
printf 'Licence A\nlibrary text\n' >"$work/page/THIRD-PARTY-NOTICES.txt"
printf '<a href="THIRD-PARTY-NOTICES.txt">notices</a>\n' >"$work/page/index.html"
printf '{"dependencies": {"a": "1"}}\n' >"$work/package.json"

# A package check's command that fails where no check expects it, in a
# command substitution in a function: the helpers must stop the script.
printf 'source %q\ng() { local x; x=$(false; echo inside); echo "$x"; }\ng\necho after\n' \
  "$source_dir/tests/release/checks.sh" >"$work/stops.sh"

# A WebAssembly module that imports a function f from "env": its magic
# number and version, a type section (one function type, no parameters,
# no results) and an import section.
printf '\0asm\1\0\0\0\1\4\1\140\0\0\2\11\1\3env\1f\0\0' >"$work/imports-env.wasm"

# name | what the check must say | the check
planted stale-check "README.md: not what release.json" generate "$tree" --check
planted stale-unknown-word "unrecognized arguments: check" generate "$tree" check
planted floor-oldest "armel's oldest processor" generate "$work/no-oldest"
planted floor-below "i386's oldest processor" generate "$work/no-below"
planted transcript-status "exits with 3" "${runner[@]}" "$work/wrong-status.md" bash -c
planted transcript-output "prints:" "${runner[@]}" "$work/wrong-output.md" bash -c
planted transcript-unmarked "has no transcript marker" "${runner[@]}" "$work/unmarked.md" bash -c
planted transcript-pattern "prints:" "${runner[@]}" "$work/pattern-character.md" bash -c
planted program-output "stdout" cmake -DPROGRAM="$work/wrong-number" -DEXPECTED="$expected" -DNAME=program \
  -P "$source_dir/tests/check_program.cmake"
planted terminal-no-wait "did not wait for Enter" "${terminal[@]}" waits "$expected/output.txt" LF 0 -- "$work/no-wait"
planted terminal-one-byte "left for the next reader" "${terminal[@]}" waits "$expected/output.txt" LF 0 -- "$work/one-byte"
planted documents-quote "$line_1" cmake -DEXPECTED="$expected" -DSOURCE_DIR="$tree" \
  -P "$source_dir/tests/check_documents.cmake"
planted notices-partial "the notices lack a's" cmake -DNOTICES="$work/page/THIRD-PARTY-NOTICES.txt" \
  -DPAGE="$work/page" -DMODULES="$work/modules" -DPACKAGE_JSON="$work/package.json" \
  -DLIBRARIES="x=$work/library-copyright" -P "$source_dir/tests/check_notices.cmake"
planted checks-stop 'FAIL: `false` failed' bash "$work/stops.sh"
if [[ -n $node ]]; then
  planted module-imports "imports from: env" "$node" "$source_dir/tests/check_module.mjs" "$work/imports-env.wasm"
fi
unchanged stale-check "$tree/README.md" "$readme_sum"
# The checks that must pass: the runner on a good README.
if ! "${runner[@]}" "$work/good.md" bash -c >"$work/good.log" 2>&1; then
  echo "FAIL: the transcript runner fails a good README: $(tail -n 5 "$work/good.log")"
  failures=$((failures + 1))
fi

# A version bump as HACKING has it, in a copy of the tree: the version in
# CMakeLists.txt, a changelog entry, then the generator. Only the changelog
# may still name the old version (a dependency's range, as ^1.0.0, is not it).
bump="$work/bump"
mkdir "$bump"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=node_modules --exclude=__pycache__ -cf - . | tar -C "$bump" -xf -
old=$(cd "$source_dir" && "$python" -m release query version)
sed -i "s/^  VERSION $old\$/  VERSION 9.8.7/" "$bump/CMakeLists.txt"
{
  printf 'elaborazioni (9.8.7) unstable; urgency=medium\n\n  * A bump.\n\n%s\n\n' \
    "$(grep -m 1 '^ -- ' "$source_dir/packaging/debian/changelog")"
  cat "$source_dir/packaging/debian/changelog"
} >"$bump/packaging/debian/changelog"
if ! generate "$bump" >"$work/bump.log" 2>&1; then
  echo "FAIL: the generator fails on a bump to 9.8.7: $(tail -n 5 "$work/bump.log")"
  failures=$((failures + 1))
elif left=$(grep -rlE --exclude=changelog -e "(^|[^0-9.^~<>=])${old//./\\.}([^0-9]|\$)" "$bump"); then
  echo "FAIL: a bump to 9.8.7 leaves $old in: $(paste -sd ' ' <<<"${left//$bump\//}")"
  failures=$((failures + 1))
fi

report
