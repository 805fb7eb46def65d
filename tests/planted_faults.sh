#!/usr/bin/env bash
# The checks that have logic of their own, each given one planted fault,
# which it must report: a table, a row a fault (the release tool's checks
# have theirs in release/tests). The same checks pass on the tree as it is
# in the rest of the suite.
#
#   tests/planted_faults.sh SOURCE_DIR PYTHON [NODE]
#
# NODE, where the machine has it, runs the row of the WebAssembly module's
# check.
# shellcheck disable=SC2016 # Markdown and sed, not the shell, read the backquotes
set -uo pipefail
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
