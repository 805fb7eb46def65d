"""What a shipped program must be, read from the file itself.

One table of checks per binary format, read with pyelftools (ELF) and
pefile (PE), and one of the hardening flags a compile command must end
with. Each check is a row: its name, what it asks for, and a function that
returns what is wrong, or None. release/tests/test_binaries.py plants a
fault for every row and sees it fail.
"""

import json
import re
import shlex
from pathlib import Path
from dataclasses import dataclass, field
from typing import Callable

import pefile
from elftools.elf.elffile import ELFFile


# What a program asks of its checks: static, position-independent, its
# relative relocations packed, hardened, with the control-flow marking,
# importing only what Windows provides.
@dataclass(frozen=True)
class Wants:
    static: bool = False
    pie: bool = False
    relr: bool = False
    hardened: bool = False
    marking: bool = False
    system_dlls: bool = False


@dataclass(frozen=True)
class Check:
    name: str
    applies: Callable[[Wants], bool]
    run: Callable[[object, Wants], "str | None"]


@dataclass
class Elf:
    """What the checks read of an ELF file."""
    type: str
    machine: str
    segments: dict = field(default_factory=dict)
    dynamic: dict = field(default_factory=dict)
    needed: list = field(default_factory=list)
    properties: dict = field(default_factory=dict)


# GNU property types and feature bits (elf.h): x86's IBT and shadow stack,
# AArch64's BTI and PAC.
X86_FEATURE_1_AND = 0xC0000002
AARCH64_FEATURE_1_AND = 0xC0000000
MARKINGS = {
    "EM_X86_64": (X86_FEATURE_1_AND, 0b11, "x86 IBT and SHSTK"),
    "EM_386": (X86_FEATURE_1_AND, 0b11, "x86 IBT and SHSTK"),
    "EM_AARCH64": (AARCH64_FEATURE_1_AND, 0b11, "AArch64 BTI and PAC"),
}
PROPERTY_NAMES = {"GNU_PROPERTY_X86_FEATURE_1_AND": X86_FEATURE_1_AND,
                  "GNU_PROPERTY_AARCH64_FEATURE_1_AND": AARCH64_FEATURE_1_AND}
DF_BIND_NOW = 0x8
DF_1_NOW = 0x1


def read_elf(path):
    with open(path, "rb") as file:
        elf = ELFFile(file)
        read = Elf(type=elf["e_type"], machine=elf["e_machine"])
        for segment in elf.iter_segments():
            read.segments.setdefault(segment["p_type"], segment["p_flags"])
            if segment["p_type"] == "PT_DYNAMIC":
                for tag in segment.iter_tags():
                    if tag.entry.d_tag == "DT_NEEDED":
                        read.needed.append(tag.needed)
                    read.dynamic.setdefault(tag.entry.d_tag, tag.entry.d_val)
        # The marking is in the GNU property note, of a program or of an
        # object, which has no segments.
        for section in elf.iter_sections():
            if section["sh_type"] != "SHT_NOTE":
                continue
            for note in section.iter_notes():
                if note["n_type"] != "NT_GNU_PROPERTY_TYPE_0":
                    continue
                for prop in note["n_desc"]:
                    kind = PROPERTY_NAMES.get(prop["pr_type"], prop["pr_type"])
                    if isinstance(prop["pr_data"], int):
                        read.properties[kind] = prop["pr_data"]
                    else:
                        order = "little" if elf.little_endian else "big"
                        read.properties[kind] = int.from_bytes(prop["pr_data"][:4], order)
        return read


def _flag(condition, message):
    return None if condition else message


def _marking(elf, wants):
    wanted = MARKINGS.get(elf.machine)
    return _flag(not wanted or elf.properties.get(wanted[0], 0) & wanted[1] == wanted[1],
                 wanted and f"no {wanted[2]} marking in its GNU property note")


def _type(elf, wants):
    expected = "ET_DYN" if wants.pie else "ET_EXEC"
    return _flag(elf.type == expected, f"its ELF type is {elf.type}, not {expected}")


def _bind_now(elf, wants):
    # A static program at a fixed address has no dynamic section, and
    # nothing to bind.
    now = elf.dynamic.get("DT_FLAGS", 0) & DF_BIND_NOW or elf.dynamic.get("DT_FLAGS_1", 0) & DF_1_NOW
    return _flag(not elf.dynamic or now, "no BIND_NOW: its relocations are not all made at start")


ELF_CHECKS = [
    Check("elf-interpreter", lambda w: w.static,
          lambda e, w: _flag("PT_INTERP" not in e.segments, "it has a program interpreter")),
    Check("elf-needed", lambda w: w.static,
          lambda e, w: _flag(not e.needed, f"it needs shared libraries: {', '.join(e.needed)}")),
    Check("elf-type", lambda w: w.static, _type),
    Check("elf-relr", lambda w: w.relr,
          lambda e, w: _flag("DT_RELR" in e.dynamic, "its relative relocations are not packed: no DT_RELR")),
    Check("elf-relro", lambda w: w.hardened,
          lambda e, w: _flag("PT_GNU_RELRO" in e.segments, "no GNU_RELRO segment")),
    Check("elf-stack", lambda w: w.hardened,
          lambda e, w: _flag(e.segments.get("PT_GNU_STACK") == 6,
                             f"its stack is not read-write only (flags {e.segments.get('PT_GNU_STACK')})")),
    Check("elf-bind-now", lambda w: w.hardened, _bind_now),
    Check("elf-marking", lambda w: w.marking, _marking),
]


def check_elf(path, wants):
    elf = read_elf(path)
    return [f"{check.name}: {problem}" for check in ELF_CHECKS
            if check.applies(wants) and (problem := check.run(elf, wants))]


# What Windows itself provides.
SYSTEM_DLL = re.compile(r"(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll")
DLL_FLAGS = ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
             "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]


def _pe_flags(pe, wants):
    missing = [name.removeprefix("IMAGE_DLLCHARACTERISTICS_") for name in DLL_FLAGS
               if not pe.OPTIONAL_HEADER.DllCharacteristics & pefile.DLL_CHARACTERISTICS[name]]
    return _flag(not missing, f"no {', '.join(missing)} in its DllCharacteristics")


def _pe_imports(pe, wants):
    dlls = [entry.dll.decode("ascii", "replace").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    if not dlls:
        return "it imports no DLL at all"
    foreign = [dll for dll in dlls if not SYSTEM_DLL.fullmatch(dll)]
    return _flag(not foreign, f"it needs DLLs that Windows does not provide: {', '.join(foreign)}")


PE_CHECKS = [
    Check("pe-flags", lambda w: w.hardened, _pe_flags),
    Check("pe-imports", lambda w: w.system_dlls, _pe_imports),
]


def check_pe(path, wants):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [f"{check.name}: {problem}" for check in PE_CHECKS
            if check.applies(wants) and (problem := check.run(pe, wants))]


def check_program(path, wants):
    """What is wrong with the program at PATH, as a list of lines."""
    with open(path, "rb") as file:
        magic = file.read(4)
    if magic == b"\x7fELF":
        return check_elf(path, wants)
    if magic[:2] == b"MZ":
        return check_pe(path, wants)
    return [f"neither ELF nor PE: it starts with {magic!r}"]


# The hardening flags: for each kind, the last flag of that kind on the
# command line must be the one required (or stronger), so that neither a
# missing flag nor a weaker one after it passes. Required here, not taken
# from what configure found, so that a probe that loses a flag fails.
@dataclass(frozen=True)
class Flag:
    name: str
    kind: str
    wanted: str


FLAGS = [
    Flag("flag-stack-protector", r"-f(no-)?stack-protector(-strong|-all|-explicit)?",
         r"-fstack-protector-(strong|all)"),
    Flag("flag-stack-clash", r"-f(no-)?stack-clash-protection", r"-fstack-clash-protection"),
    Flag("flag-fortify", r"-[DU]_FORTIFY_SOURCE(=.*)?", r"-D_FORTIFY_SOURCE=3"),
    Flag("flag-assertions", r"-[DU]_GLIBCXX_ASSERTIONS(=.*)?", r"-D_GLIBCXX_ASSERTIONS(=1)?"),
    Flag("flag-libcxx-hardening", r"-[DU]_LIBCPP_HARDENING_MODE(=.*)?",
         r"-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_(FAST|EXTENSIVE|DEBUG)"),
    Flag("flag-cf-protection", r"-f(no-)?cf-protection(=.*)?", r"-fcf-protection(=full)?"),
    Flag("flag-branch-protection", r"-m(no-)?branch-protection(=.*)?", r"-mbranch-protection=standard"),
]


def flags_wanted(arguments, processor, optimised, cxx_library):
    """The kinds of flag a hardened compile of this kind must end with."""
    wanted = {"flag-stack-protector", "flag-stack-clash"}
    # _FORTIFY_SOURCE needs the optimiser; control-flow protection is per
    # processor (x86's IBT and shadow stack, ARM64's BTI and PAC).
    if optimised:
        wanted.add("flag-fortify")
    wanted.add("flag-libcxx-hardening" if cxx_library == "libc++" else "flag-assertions")
    if re.fullmatch(r"x86_64|AMD64|i[3-6]86|x86", processor):
        wanted.add("flag-cf-protection")
    elif re.fullmatch(r"aarch64|arm64|ARM64", processor):
        wanted.add("flag-branch-protection")
    # clang 19 has no stack-clash protection for 32-bit ARM and RISC-V.
    if "clang" in arguments[0] and re.match(r"arm|riscv", processor):
        wanted.discard("flag-stack-clash")
    return wanted


def compile_command(commands_file, source):
    """The arguments and folder of SOURCE's command in a
    compile_commands.json."""
    with open(commands_file, encoding="utf-8") as file:
        for entry in json.load(file):
            if entry["file"] == source:
                arguments = entry.get("arguments") or shlex.split(entry["command"])
                return arguments, entry["directory"]
    raise ValueError(f"{commands_file} has no command for {source}")


def check_compile(commands_file, source, processor, optimised, cxx_library):
    """What is wrong with SOURCE's hardened compile: its flags, and the
    control-flow marking in its object (an ELF one), before the link may
    drop it."""
    arguments, directory = compile_command(commands_file, source)
    wanted = flags_wanted(arguments, processor, optimised, cxx_library)
    failures = []
    for flag in FLAGS:
        if flag.name not in wanted:
            continue
        last = ([argument for argument in arguments if re.fullmatch(flag.kind, argument)] or [""])[-1]
        if not re.fullmatch(flag.wanted, last):
            failures.append(f"flags: {source} is compiled with '{last}' where {flag.name} wants {flag.wanted}")
    if wanted & {"flag-cf-protection", "flag-branch-protection"}:
        if "-o" not in arguments:
            raise ValueError(f"no -o in the command for {source}")
        obj = Path(directory, arguments[arguments.index("-o") + 1])
        # An ELF object's note; a COFF object (MinGW's) has none to read.
        with open(obj, "rb") as file:
            elf = file.read(4) == b"\x7fELF"
        if elf:
            failures += [f"{obj}: {problem}" for problem in check_elf(obj, Wants(marking=True))]
    return failures


def names():
    """Every check's name, which the planted faults must each cover."""
    return [check.name for check in ELF_CHECKS + PE_CHECKS] + [flag.name for flag in FLAGS]
