#!/usr/bin/env bash
# Measures a whole run of the program (start, two lines, one read, exit)
# against the same output from a C program and from a shell script, and
# against the program linked otherwise or built without its hardening
# flags, and prints one Markdown table, with where the release program
# spends its instructions.
#
#   bench/run.sh [--quick] [--release DIR]
#
# Needs a C and C++ compiler with a static C library, CMake, valgrind and
# dash. --quick takes few runs: it shows that the benchmark works, not what
# the figures are. --release DIR measures the x86-64 program of the release
# in DIR, the one users download, in place of this machine's `release`
# build, and names the toolchain it was built with from the release's build
# record; the peers and the other links are built here all the same. Where
# the release program spends its instructions is shown for this machine's
# build, which has its symbols (the download is stripped).
set -euo pipefail

runs=400
rounds=5
release_dir=""
while [[ ${1:-} == --* ]]; do
  case $1 in
  --quick) runs=20 rounds=2 ;;
  --release) release_dir=$(realpath "${2:?name a release folder}") && shift ;;
  *) echo "bench: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done

cd "$(dirname "$0")/.."
# release.json's targets, through the release tool.
targets() { /usr/bin/python3 -m release query targets "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program to measure, and the toolchain it was built with.
program=build/release/app/elaborazioni
program_name="release: static PIE, hardened"
if [[ -n $release_dir ]]; then
  shopt -s nullglob
  archives=("$release_dir"/elaborazioni-*-Linux-x86_64.tar.gz)
  records=("$release_dir"/elaborazioni-*.buildinfo)
  shopt -u nullglob
  ((${#archives[@]} == 1 && ${#records[@]} == 1)) ||
    { echo "bench: $release_dir holds no x86-64 program and build record" >&2 && exit 1; }
  mkdir "$work/download"
  tar -xzf "${archives[0]}" -C "$work/download"
  program=$(echo "$work"/download/*/bin/elaborazioni)
  toolchain=$(awk -f bench/toolchain.awk "${records[0]}")
  runtime=libstdc++
  [[ $toolchain != *"libc++-"* ]] || runtime=libc++
  program_name="release download: static PIE, hardened, $runtime"
fi

echo "Building..." >&2
cmake --preset release >"$work/build.log"
cmake --build --preset release --target elaborazioni >>"$work/build.log"
for link in static-runtime shared; do
  cmake -S . -B "build/bench-$link" -DCMAKE_BUILD_TYPE=Release -DELABORAZIONI_LINK=$link \
    -DBUILD_TESTING=OFF >>"$work/build.log"
  cmake --build "build/bench-$link" --target elaborazioni >>"$work/build.log"
done
# The release's link without the hardening flags, for what they cost.
cmake -S . -B build/bench-unhardened -DCMAKE_BUILD_TYPE=Release -DELABORAZIONI_LINK=static \
  -DELABORAZIONI_HARDENING=OFF -DBUILD_TESTING=OFF >>"$work/build.log"
cmake --build build/bench-unhardened --target elaborazioni >>"$work/build.log"
# The peers write the program's labels, taken from the tests' copy of its
# output: a changed label reaches them without an edit here.
expected=tests/expected/output.txt
label_1=$(sed -n '1s/[0-9]*$//p' "$expected")
label_2=$(sed -n '2s/[0-9]*$//p' "$expected")
c_string() { printf '"%s"' "$(sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' <<<"$1")"; }
cc -O2 -DLABEL_1="$(c_string "$label_1")" -DLABEL_2="$(c_string "$label_2")" -o "$work/elaborazioni-c" \
  bench/elaborazioni.c
cc -O2 -static -DTEXT="$(c_string "$(sed -n 1p "$expected")")\"\\n\"$(c_string "$(sed -n 2p "$expected")")" \
  -o "$work/floor" bench/floor.c
export ELABORAZIONI_LABEL_1="$label_1" ELABORAZIONI_LABEL_2="$label_2"
c++ -std=c++20 -O2 -o "$work/measure" bench/measure.cpp

names=("C, stdio (gcc -O2)" "shell script (dash)" "$program_name" "static PIE, not hardened"
  "static C++ runtime only" "shared C++ runtime" "floor: static C, one write(2) and one read(2)")
commands=("$work/elaborazioni-c" "dash bench/elaborazioni.sh" "$program" "build/bench-unhardened/app/elaborazioni"
  "build/bench-static-runtime/app/elaborazioni" "build/bench-shared/app/elaborazioni" "$work/floor")
release=2
# Beside the download, the same source as this machine builds it, with
# libstdc++.
if [[ -n $release_dir ]]; then
  names=("${names[@]:0:3}" "release build here: static PIE, hardened, libstdc++" "${names[@]:3}")
  commands=("${commands[@]:0:3}" build/release/app/elaborazioni "${commands[@]:3}")
fi

# All of them must write the program's output, or the comparison means nothing.
for command in "${commands[@]}"; do
  read -r -a argv <<<"$command"
  if ! "${argv[@]}" </dev/null | cmp -s - "$expected"; then
    echo "bench: '$command' does not write the program's output" >&2
    exit 1
  fi
done

echo "Counting instructions under callgrind..." >&2
instructions=()
for i in "${!commands[@]}"; do
  read -r -a argv <<<"${commands[$i]}"
  count=$(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$i" "${argv[@]}" \
    </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : //p')
  instructions+=("$count")
done

# The wall clock of a shared machine varies from one round to the next: the
# table gives the median of the rounds' medians, and each ratio to C with
# its range over the rounds.
echo "Timing $rounds rounds of $runs runs of each, in turn..." >&2
measure_args=()
for command in "${commands[@]}"; do
  read -r -a argv <<<"$command"
  measure_args+=("${argv[@]}" --)
done
unset 'measure_args[${#measure_args[@]}-1]'
for round in $(seq "$rounds"); do
  "$work/measure" "$runs" "${measure_args[@]}" | awk -v round="$round" '{ print round, NR - 1, $1, $2 }'
done >"$work/rounds"
# Each program's times and ratios, in order (bench/rounds.awk says which).
mapfile -t timings < <(awk -f bench/rounds.awk "$work/rounds")

# The arithmetic is folded if main hands 14 and 24 to the stream as constants.
main_code=$(objdump -d --no-show-raw-insn build/release/app/elaborazioni |
  awk '/^[0-9a-f]+ <main>:/ { inside = 1; next } /^$/ { inside = 0 } inside')
# shellcheck disable=SC2016 # x86 operands, not the shell's
if grep -q '\$0xe,' <<<"$main_code" && grep -q '\$0x18,' <<<"$main_code"; then
  folded="yes (main hands 14 and 24 to the stream as constants)"
else
  folded="no"
fi

cpu=$(awk -F ': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "Taken on $(date -u +%Y-%m-%d), $(nproc) cores, ${cpu:-unknown CPU}, $(uname -sr);"
if [[ -n $release_dir ]]; then
  echo "the release's program built with $toolchain; the peers and other links with"
fi
echo "$(c++ --version | head -n 1); $rounds rounds of $runs timed runs of each, stdin and stdout on /dev/null."
echo
echo "| build | instructions | × C | wall-clock median | × C (range over rounds) | peak resident | × C | file size |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
read -r _ _ _ _ c_kib <<<"${timings[0]}"
for i in "${!commands[@]}"; do
  read -r micros low high ratio kib <<<"${timings[$i]}"
  # The size of the file that is started: the script, for the shell.
  read -r -a argv <<<"${commands[$i]}"
  bytes=$(stat -c %s "${argv[-1]}")
  awk -v name="${names[$i]}" -v n="${instructions[$i]}" -v cn="${instructions[0]}" -v us="$micros" \
    -v ratio="$ratio" -v low="$low" -v high="$high" -v kib="$kib" -v ckib="$c_kib" -v bytes="$bytes" 'BEGIN {
      printf "| %s | %d | %.2f | %.0f µs | %.2f (%.2f–%.2f) | %d KiB | %.2f | %d KiB |\n",
        name, n, n / cn, us, ratio, low, high, kib, kib / ckib, (bytes + 1023) / 1024
    }'
done
if [[ -n $release_dir ]]; then
  echo
  echo "Each Linux program of the release under qemu-user, in the same environment: the instructions"
  echo "it executes, one per translation block, counted from qemu's exec trace."
  echo
  echo "| program | instructions under qemu | packed relative relocations (DT_RELR) |"
  echo "| --- | ---: | --- |"
  for archive in "$release_dir"/elaborazioni-*-Linux-*.tar.gz; do
    top=$(basename "$archive" .tar.gz)
    processor=${top##*-}
    emulator=$(targets system=linux --show triplet emulator |
      awk -v processor="$processor" 'index($1, processor "-") == 1 { print $2 }')
    rm -rf "$work/arch" && mkdir "$work/arch"
    tar -xzf "$archive" -C "$work/arch"
    binary="$work/arch/$top/bin/elaborazioni"
    # qemu 8.1 renamed -singlestep.
    one_per_block=-one-insn-per-tb
    "qemu-$emulator" -h | grep -q -- -one-insn-per-tb || one_per_block=-singlestep
    "qemu-$emulator" "$one_per_block" -d nochain,exec -D "$work/trace" "$binary" </dev/null >"$work/arch/output"
    cmp -s "$work/arch/output" "$expected" || { echo "bench: $top does not write the program's output" >&2 && exit 1; }
    packed=no
    readelf -d "$binary" | grep -q '(RELR)' && packed=yes
    echo "| $top | $(grep -c '^Trace' "$work/trace") | $packed |"
  done
fi
echo
echo "Arithmetic of the main sequence folded at compile time in this machine's release build: $folded."
echo
echo "Where this machine's release build spends its instructions (callgrind, own cost per function,"
echo "with this environment of $(env | wc -l) variables):"
echo
echo '```text'
# With a release, this machine's build is the row after the download's.
profile="$work/callgrind.$release"
[[ -z $release_dir ]] || profile="$work/callgrind.$((release + 1))"
# awk reads to the end rather than stopping at 12 lines, so that nothing
# upstream dies of SIGPIPE, which pipefail would report.
callgrind_annotate --show-percs=yes "$profile" 2>/dev/null |
  awk '/file:function/ { getline; listing = 1; next } listing && NF && shown++ < 12' |
  sed -e 's/ \[[^]]*\]$//' -e 's/???://' | cut -c 1-100
echo '```'
