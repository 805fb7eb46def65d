"""Measures a whole run of the program (start, two lines, one read, exit)
against the same output from a C program and from a shell script, and
against the program linked otherwise or built without its hardening flags,
and prints one Markdown table, with where the release program spends its
instructions.

    python3 bench/run.py [--quick] [--release DIR]

Needs a C and C++ compiler with a static C library, CMake, valgrind and
dash. --quick takes few runs: it shows that the benchmark works, not what
the figures are. --release DIR measures the x86-64 program of the release
in DIR, the one users download, in place of this machine's `release`
build, and names the toolchain it was built with from the release's build
record; the peers and the other links are built here all the same. Where
the release program spends its instructions is shown for this machine's
build, which has its symbols (the download is stripped).
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE_DIR))
from release.manifest import Manifest  # noqa: E402

EXPECTED = SOURCE_DIR / "tests/expected/output.txt"


def run(*command, **options):
    return subprocess.run([str(word) for word in command], check=True, **options)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def toolchain(record):
    """The tools that built the release's x86-64 program, with the system
    they ran on: "binutils 2.44-3, clang-19 1:19.1.7-3+b1, ... (Debian ...)"."""
    text = record.read_text(encoding="utf-8")
    origin = re.search(r"^Build-Origin: (.*)$", text, re.M)
    tools = re.findall(r"^ (g\+\+-[0-9]+|clang-[0-9]+|lld-[0-9]+|libc6-dev|binutils|libc\+\+-[0-9]+-dev):amd64 "
                       r"\(= ([^)]+)\)", text, re.M)
    return f"{', '.join(f'{name} {version}' for name, version in tools)} ({origin[1] if origin else ''})"


def build(work):
    """This machine's release build, the other links, the build without
    hardening, the peers and the timer."""
    log = open(work / "build.log", "w", encoding="utf-8")
    os.chdir(SOURCE_DIR)
    run("cmake", "--preset", "release", stdout=log)
    run("cmake", "--build", "--preset", "release", "--target", "elaborazioni", stdout=log)
    for name, options in (("static-runtime", ["-DELABORAZIONI_LINK=static-runtime"]),
                          ("shared", ["-DELABORAZIONI_LINK=shared"]),
                          # The release's link without the hardening flags, for what they cost.
                          ("unhardened", ["-DELABORAZIONI_LINK=static", "-DELABORAZIONI_HARDENING=OFF"])):
        run("cmake", "-S", ".", "-B", f"build/bench-{name}", "-DCMAKE_BUILD_TYPE=Release", *options,
            "-DBUILD_TESTING=OFF", stdout=log)
        run("cmake", "--build", f"build/bench-{name}", "--target", "elaborazioni", stdout=log)
    # The peers write the program's labels, taken from the tests' copy of
    # its output: a changed label reaches them without an edit here.
    lines = EXPECTED.read_text(encoding="utf-8").splitlines()
    labels = [re.sub(r"[0-9]*$", "", line) for line in lines[:2]]
    run("cc", "-O2", f"-DLABEL_1={c_string(labels[0])}", f"-DLABEL_2={c_string(labels[1])}", "-o",
        work / "elaborazioni-c", "bench/elaborazioni.c")
    run("cc", "-O2", "-static", f"-DTEXT={c_string(lines[0])}\"\\n\"{c_string(lines[1])}", "-o", work / "floor",
        "bench/floor.c")
    run("c++", "-std=c++20", "-O2", "-o", work / "measure", "bench/measure.cpp")
    return labels


def writes_output(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    return result.stdout == EXPECTED.read_bytes()


def qemu_rows(release_dir, work):
    """Each Linux program of the release under qemu-user: the instructions
    it executes, one per translation block, from qemu's exec trace."""
    emulators = {target["processor"]: target["emulator"] for target in Manifest(SOURCE_DIR, "").targets
                 if target["system"] == "linux"}
    rows = []
    for archive in sorted(release_dir.glob("elaborazioni-*-Linux-*.tar.gz")):
        top = archive.name.removesuffix(".tar.gz")
        emulator = emulators[top.rsplit("-", 1)[1]]
        folder = work / "arch" / top
        (work / "arch").mkdir(exist_ok=True)
        run("tar", "-xzf", archive, "-C", work / "arch")
        binary = folder / "bin/elaborazioni"
        # qemu 8.1 renamed -singlestep.
        shown = subprocess.run([f"qemu-{emulator}", "-h"], capture_output=True, text=True).stdout
        one_per_block = "-one-insn-per-tb" if "-one-insn-per-tb" in shown else "-singlestep"
        trace = work / "trace"
        output = subprocess.run([f"qemu-{emulator}", one_per_block, "-d", "nochain,exec", "-D", str(trace),
                                 str(binary)], stdin=subprocess.DEVNULL, capture_output=True, check=True).stdout
        if output != EXPECTED.read_bytes():
            sys.exit(f"bench: {top} does not write the program's output")
        count = sum(1 for line in open(trace, "rb") if line.startswith(b"Trace"))
        dynamic = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True).stdout
        rows.append(f"| {top} | {count} | {'yes' if '(RELR)' in dynamic else 'no'} |")
    return rows


def main():
    parser = argparse.ArgumentParser(prog="bench/run.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="few runs: it works, the figures mean nothing")
    parser.add_argument("--release", metavar="DIR", help="measure the x86-64 program of the release in DIR")
    options = parser.parse_args()
    runs, rounds = (20, 2) if options.quick else (400, 5)
    work = Path(tempfile.mkdtemp())
    try:
        report(options, runs, rounds, work)
    finally:
        subprocess.run(["rm", "-rf", str(work)], check=False)


def report(options, runs, rounds, work):
    release_dir = Path(options.release).resolve() if options.release else None
    program, program_name, tools = "build/release/app/elaborazioni", "release: static PIE, hardened", ""
    if release_dir:
        archives = list(release_dir.glob("elaborazioni-*-Linux-x86_64.tar.gz"))
        records = list(release_dir.glob("elaborazioni-*.buildinfo"))
        if len(archives) != 1 or len(records) != 1:
            sys.exit(f"bench: {release_dir} holds no x86-64 program and build record")
        (work / "download").mkdir()
        run("tar", "-xzf", archives[0], "-C", work / "download")
        program = str(next((work / "download").glob("*/bin/elaborazioni")))
        tools = toolchain(records[0])
        runtime = "libc++" if "libc++-" in tools else "libstdc++"
        program_name = f"release download: static PIE, hardened, {runtime}"

    print("Building...", file=sys.stderr)
    labels = build(work)
    names = ["C, stdio (gcc -O2)", "shell script (dash)", program_name, "static PIE, not hardened",
             "static C++ runtime only", "shared C++ runtime", "floor: static C, one write(2) and one read(2)"]
    commands = [[str(work / "elaborazioni-c")], ["dash", "bench/elaborazioni.sh"], [program],
                ["build/bench-unhardened/app/elaborazioni"], ["build/bench-static-runtime/app/elaborazioni"],
                ["build/bench-shared/app/elaborazioni"], [str(work / "floor")]]
    profiled = 2
    # Beside the download, the same source as this machine builds it, with libstdc++.
    if release_dir:
        names.insert(3, "release build here: static PIE, hardened, libstdc++")
        commands.insert(3, ["build/release/app/elaborazioni"])
        profiled = 3
    os.environ.update(ELABORAZIONI_LABEL_1=labels[0], ELABORAZIONI_LABEL_2=labels[1])

    # All of them must write the program's output, or the comparison means nothing.
    for command in commands:
        if not writes_output(command):
            sys.exit(f"bench: '{' '.join(command)}' does not write the program's output")

    print("Counting instructions under callgrind...", file=sys.stderr)
    instructions = []
    for index, command in enumerate(commands):
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={work}/callgrind.{index}",
                                 *command], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True)
        instructions.append(int(re.search(r"Collected : (\d+)", result.stderr)[1]))

    # The wall clock of a shared machine varies from one round to the next:
    # the table gives the median of the rounds' medians, and each ratio to
    # C with its range over the rounds.
    # The same bytes run faster from a file written just now than from an
    # older one: each program (the script, for the shell) is timed as a copy
    # made here, just before.
    print(f"Timing {rounds} rounds of {runs} runs of each, in turn...", file=sys.stderr)
    (work / "timed").mkdir()
    timer = [str(work / "measure"), str(runs)]
    for index, command in enumerate(commands):
        copy = work / "timed" / f"{index}-{Path(command[-1]).name}"
        shutil.copy(command[-1], copy)
        timer += (["--"] if index else []) + [*command[:-1], str(copy)]
    micros, kib = [[] for _ in commands], [0] * len(commands)
    for _ in range(rounds):
        lines = run(*timer, capture_output=True, text=True).stdout.split("\n")
        for index, line in enumerate(lines[:len(commands)]):
            time_us, size = line.split()[:2]
            micros[index].append(float(time_us))
            kib[index] = int(size)
    ratios = [[mine / c for mine, c in zip(times, micros[0])] for times in micros]

    # The arithmetic is folded if main hands 14 and 24 to the stream as constants.
    code = run("objdump", "-d", "--no-show-raw-insn", "build/release/app/elaborazioni",
               capture_output=True, text=True).stdout
    main_code = re.search(r"^[0-9a-f]+ <main>:\n(.*?)(?:\n\n|\Z)", code, re.M | re.S)
    body = main_code[1] if main_code else ""
    folded = "yes (main hands 14 and 24 to the stream as constants)" if "$0xe," in body and "$0x18," in body \
        else "no"

    cpu = re.search(r"^model name\s*: (.*)$", Path("/proc/cpuinfo").read_text(), re.M)
    compiler = run("c++", "--version", capture_output=True, text=True).stdout.splitlines()[0]
    print(f"Taken on {time.strftime('%Y-%m-%d', time.gmtime())}, {len(os.sched_getaffinity(0))} cores, "
          f"{cpu[1] if cpu else 'unknown CPU'}, {platform.system()} {platform.release()};")
    if release_dir:
        print(f"the release's program built with {tools}; the peers and other links with")
    print(f"{compiler}; {rounds} rounds of {runs} timed runs of each, stdin and stdout on /dev/null.")
    print()
    print("| build | instructions | × C | wall-clock median | × C (range over rounds) | peak resident | × C "
          "| file size |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for index, name in enumerate(names):
        # The size of the file that is started: the script, for the shell.
        size = Path(commands[index][-1]).stat().st_size
        print(f"| {name} | {instructions[index]} | {instructions[index] / instructions[0]:.2f} "
              f"| {statistics.median(micros[index]):.0f} µs | {statistics.median(ratios[index]):.2f} "
              f"({min(ratios[index]):.2f}–{max(ratios[index]):.2f}) | {kib[index]} KiB "
              f"| {kib[index] / kib[0]:.2f} | {(size + 1023) // 1024} KiB |")
    if release_dir:
        print()
        print("Each Linux program of the release under qemu-user, in the same environment: the instructions")
        print("it executes, one per translation block, counted from qemu's exec trace.")
        print()
        print("| program | instructions under qemu | packed relative relocations (DT_RELR) |")
        print("| --- | ---: | --- |")
        for row in qemu_rows(release_dir, work):
            print(row)
    print()
    print(f"Arithmetic of the main sequence folded at compile time in this machine's release build: {folded}.")
    print()
    print("Where this machine's release build spends its instructions (callgrind, own cost per function,")
    print(f"with this environment of {len(os.environ)} variables):")
    print()
    print("```text")
    annotated = subprocess.run(["callgrind_annotate", "--show-percs=yes", f"{work}/callgrind.{profiled}"],
                               capture_output=True, text=True).stdout.splitlines()
    header = next((index for index, line in enumerate(annotated) if "file:function" in line), None)
    listing = [line for line in annotated[header + 2:] if line.strip()][:12] if header is not None else []
    for line in listing:
        print(re.sub(r" \[[^]]*\]$", "", line).replace("???:", "")[:100])
    print("```")


if __name__ == "__main__":
    main()
