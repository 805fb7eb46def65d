"""Every check of release/binaries.py, seen failing on a planted fault.

Each row of PLANTED is one check: the program or compile command it is
given, built here with the machine's C compiler or written as a small
fixture, and the options it is checked with. The row passes only when
`python3 -m release check-program` fails and names that check. The same
checks pass on good files, and on the built program in the suite.
"""

import json
import shutil
import struct
import subprocess
import sys

import pytest

from release import binaries
from release.manifest import SOURCE_DIR

SOURCE = "int main(void) { return 0; }\n"
# A static position-independent program with every protection.
GOOD_LINK = ["-static-pie", "-fPIE", "-Wl,-z,relro,-z,now,-z,noexecstack,-z,pack-relative-relocs"]


def compile_c(folder, name, *flags):
    """A program or object (with -c) built from SOURCE with FLAGS."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    assert compiler, "no C compiler to build the planted faults with (Debian: gcc)"
    source = folder / "probe.c"
    source.write_text(SOURCE)
    output = folder / name
    subprocess.run([compiler, "-O2", *flags, "-o", str(output), str(source)], check=True)
    return output


def pe_file(path, characteristics, dlls):
    """A minimal 64-bit PE image: headers and one .idata section that
    imports one function by ordinal from each DLL."""
    rva, raw = 0x1000, 0x200
    descriptors = 20 * (len(dlls) + 1)
    data = bytearray(descriptors)
    for index, dll in enumerate(dlls):
        thunks = rva + len(data)
        data += struct.pack("<QQ", 1 << 63 | 1, 0)
        name = rva + len(data)
        data += dll.encode() + b"\0"
        data += bytes(-len(data) % 8)
        struct.pack_into("<IIIII", data, 20 * index, thunks, 0, 0, name, thunks)
    data += bytes(-len(data) % raw)
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 2, 0, 0, len(data), 0, 0, rva, 0x140000000,
                           0x1000, raw, 6, 0, 0, 0, 6, 0, 0, rva + 0x1000, raw, 0, 3, characteristics,
                           0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = bytearray(16 * 8)
    struct.pack_into("<II", directories, 8, rva, descriptors)
    section = struct.pack("<8sIIIIIIHHI", b".idata", len(data), rva, len(data), raw, 0, 0, 0, 0, 0xC0000040)
    headers = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0"
    headers += struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional) + len(directories), 0x22)
    headers += optional + directories + section
    path.write_bytes(headers + bytes(raw - len(headers)) + data)
    return path


PE_GOOD = 0x0020 | 0x0040 | 0x0100  # HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT
HARDENED_FLAGS = ["-fstack-protector-strong", "-fstack-clash-protection", "-D_FORTIFY_SOURCE=3",
                  "-D_GLIBCXX_ASSERTIONS", "-fcf-protection"]


def compile_commands(folder, flags, replace=None):
    """A compile_commands.json for x.cpp, whose object is a real one with
    the control-flow marking; REPLACE maps a flag to the ones put in its
    place."""
    obj = compile_c(folder, "x.o", "-c", "-fcf-protection")
    arguments = []
    for flag in flags:
        arguments += (replace or {}).get(flag, [flag])
    commands = folder / "compile_commands.json"
    commands.write_text(json.dumps([{"directory": str(folder), "file": "x.cpp",
                                     "command": " ".join(["c++", *arguments, "-o", obj.name, "-c", "x.cpp"])}]))
    return ["--compile-commands", str(commands), "--source", "x.cpp", "--config", "Release"]


# name: (what to check, built in a folder of its own, and its options)
PLANTED = {
    "elf-interpreter": lambda d: [compile_c(d, "p", "-fPIE", "-pie"), "--static", "--pie"],
    "elf-needed": lambda d: [compile_c(d, "p", "-fPIE", "-pie"), "--static", "--pie"],
    "elf-type": lambda d: [compile_c(d, "p", "-static"), "--static", "--pie"],
    "elf-relr": lambda d: [compile_c(d, "p", "-static-pie", "-fPIE"), "--relr"],
    "elf-relro": lambda d: [compile_c(d, "p", *GOOD_LINK, "-Wl,-z,norelro"), "--hardened"],
    "elf-stack": lambda d: [compile_c(d, "p", *GOOD_LINK, "-Wl,-z,execstack"), "--hardened"],
    "elf-bind-now": lambda d: [compile_c(d, "p", "-fPIE", "-pie", "-Wl,-z,relro,-z,lazy"), "--hardened"],
    "elf-marking": lambda d: [compile_c(d, "p.o", "-c", "-fcf-protection=none"), "--marking"],
    "pe-flags": lambda d: [pe_file(d / "p.exe", PE_GOOD & ~0x0100, ["KERNEL32.dll"]), "--hardened"],
    "pe-imports": lambda d: [pe_file(d / "p.exe", PE_GOOD, ["KERNEL32.dll", "libstdc++-6.dll"]), "--system-dlls"],
    "flag-stack-protector": lambda d: [
        d / "none", "--processor", "x86_64",
        *compile_commands(d, HARDENED_FLAGS + ["-fstack-protector"])],
    "flag-stack-clash": lambda d: [
        d / "none", "--processor", "x86_64",
        *compile_commands(d, HARDENED_FLAGS, {"-fstack-clash-protection": []})],
    "flag-fortify": lambda d: [
        d / "none", "--processor", "x86_64",
        *compile_commands(d, HARDENED_FLAGS + ["-D_FORTIFY_SOURCE=2"])],
    "flag-assertions": lambda d: [
        d / "none", "--processor", "x86_64",
        *compile_commands(d, HARDENED_FLAGS + ["-U_GLIBCXX_ASSERTIONS"])],
    "flag-libcxx-hardening": lambda d: [
        d / "none", "--processor", "x86_64", "--cxx-library", "libc++",
        *compile_commands(d, HARDENED_FLAGS, {"-D_GLIBCXX_ASSERTIONS": [
            "-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_NONE"]})],
    "flag-cf-protection": lambda d: [
        d / "none", "--processor", "x86_64",
        *compile_commands(d, HARDENED_FLAGS + ["-fcf-protection=none"])],
    "flag-branch-protection": lambda d: [
        d / "none", "--processor", "aarch64",
        *compile_commands(d, HARDENED_FLAGS + ["-mbranch-protection=standard", "-mbranch-protection=none"])],
}

# Files every check passes, with the options that ask the most of them.
GOOD = {
    "static": lambda d: [compile_c(d, "p", *GOOD_LINK), "--static", "--pie", "--relr", "--hardened"],
    "dynamic": lambda d: [compile_c(d, "p", "-fPIE", "-pie", "-Wl,-z,relro,-z,now"), "--hardened"],
    "object": lambda d: [compile_c(d, "p.o", "-c", "-fcf-protection"), "--marking"],
    "pe": lambda d: [pe_file(d / "p.exe", PE_GOOD, ["KERNEL32.dll", "msvcrt.dll"]), "--hardened", "--system-dlls"],
    "flags": lambda d: [compile_c(d, "p", *GOOD_LINK), "--processor", "x86_64",
                        *compile_commands(d, HARDENED_FLAGS)],
}


def check_program(arguments):
    return subprocess.run([sys.executable, "-m", "release", "check-program", *map(str, arguments)],
                          cwd=SOURCE_DIR, capture_output=True, text=True)


@pytest.mark.parametrize("name", sorted(PLANTED))
def test_planted_fault_fails_its_check(name, tmp_path):
    arguments = PLANTED[name](tmp_path)
    if arguments[0] == tmp_path / "none":
        # A row of the compile command alone: a good program beside it.
        arguments[0] = compile_c(tmp_path, "p", *GOOD_LINK)
    result = check_program(arguments)
    assert result.returncode != 0, f"{name}: the check passed:\n{result.stdout}"
    assert f"{name}: " in result.stderr or f"where {name} wants" in result.stderr, result.stderr


@pytest.mark.parametrize("name", sorted(GOOD))
def test_good_file_passes(name, tmp_path):
    result = check_program(GOOD[name](tmp_path))
    assert result.returncode == 0, result.stderr


def test_every_check_has_a_planted_fault():
    assert sorted(PLANTED) == sorted(binaries.names())
