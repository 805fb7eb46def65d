"""What a released .deb must be, read from the file itself with
python3-debian.

One table of checks, each a row: its name, what it asks for, and a
function that returns what is wrong, or None. release/tests/test_debs.py
plants a fault for every row and sees it fail. What needs the package
installed (its program, its manual pages, what dpkg -r leaves) is the
package check's, in the release's root.
"""

import gzip
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from release import manifest, package


@dataclass(frozen=True)
class Wants:
    """What the package's target says it must be."""
    architecture: str
    libcxx: bool
    licence: str


@dataclass
class Deb:
    control: dict
    sizes: dict
    files: dict
    scripts: list


@dataclass(frozen=True)
class Check:
    name: str
    asks: str
    run: Callable[[Deb, Wants], "str | None"]


def read_deb(path):
    from debian.debfile import DebFile

    deb = DebFile(str(path))
    try:
        data = deb.data.tgz()
        sizes, files = {}, {}
        for member in data.getmembers():
            name = member.name.removeprefix("./")
            if name in ("", "."):
                continue
            sizes[name] = member.size if member.isfile() else None
            if member.isfile() and (name.startswith("usr/share/man/") or name.startswith("usr/share/doc/")):
                files[name] = data.extractfile(member).read()
        scripts = sorted(name for name in deb.control.tgz().getnames()
                         if Path(name).name in ("preinst", "postinst", "prerm", "postrm", "config"))
        return Deb(control=dict(deb.debcontrol()), sizes=sizes, files=files, scripts=scripts)
    finally:
        deb.close()


def _built_using(deb, wants):
    libc = r"(glibc|cross-toolchain-base[a-z-]*) \(= [^)]+\)"
    runtime = r", llvm-toolchain-[0-9]+ \(= [^)]+\)" if wants.libcxx else ""
    built, static = deb.control.get("Built-Using", ""), deb.control.get("Static-Built-Using", "")
    if not re.fullmatch(libc, built):
        return f"Built-Using does not name the C library alone, whose licence asks for its source: '{built}'"
    if not re.fullmatch(rf"{re.escape(built)}, gcc-[0-9]+[a-z-]* \(= [^)]+\){runtime}", static):
        return f"Static-Built-Using does not name the C library, GCC's runtime and the C++ runtime: '{static}'"
    return None


def _depends(deb, _wants):
    named = [f"{field}: {deb.control[field]}" for field in ("Depends", "Pre-Depends") if deb.control.get(field)]
    return f"a static program with {', '.join(named)}" if named else None


def _installed_size(deb, _wants):
    counted = sum(1 if size is None else (size + 1023) // 1024 for size in deb.sizes.values())
    given = deb.control.get("Installed-Size", "")
    return None if given == str(counted) else f"Installed-Size is {given}, its contents {counted} KiB"


def _manual_pages(deb, _wants):
    for page, section in (("usr/share/man/man1/elaborazioni.1.gz", "NAME"),
                          ("usr/share/man/it/man1/elaborazioni.1.gz", "NOME")):
        try:
            text = gzip.decompress(deb.files.get(page, b"")).decode("utf-8", "replace")
        except (OSError, EOFError):
            text = ""
        if f"\n.SH {section}\n" not in text:
            return f"{page} is not a gzipped manual page"
    return None


def _architecture(deb, wants):
    given = deb.control.get("Architecture", "")
    return None if given == wants.architecture else f"its Architecture is {given}, not its target's"


def _copyright(deb, wants):
    given = deb.files.get("usr/share/doc/elaborazioni/copyright", b"").decode("utf-8", "replace")
    if given != wants.licence:
        return "usr/share/doc/elaborazioni/copyright is not LICENSE as one Expat paragraph for every file"
    return None


def _scripts(deb, _wants):
    return f"maintainer scripts, which a static program needs none of: {', '.join(deb.scripts)}" \
        if deb.scripts else None


CHECKS = [
    Check("built-using", "Built-Using names the C library; Static-Built-Using, it, GCC's runtime and any libc++",
          _built_using),
    Check("depends", "no Depends or Pre-Depends", _depends),
    Check("installed-size", "Installed-Size as dpkg-gencontrol counts the contents", _installed_size),
    Check("manual-pages", "both manual pages, gzipped", _manual_pages),
    Check("architecture", "the target's Debian architecture", _architecture),
    Check("copyright", "debian/copyright is LICENSE, in Debian's format", _copyright),
    Check("maintainer-scripts", "no maintainer script", _scripts),
]


def wants_for(source_dir, debian):
    """What release.json asks of its .deb for the Debian architecture."""
    facts = manifest.Manifest(source_dir, "")
    row = next((row for row in facts.artefacts if row["kind"] == "deb" and row["debian"] == debian), None)
    if row is None:
        raise manifest.ManifestError(f"release.json publishes no .deb for the architecture '{debian}'")
    return Wants(architecture=debian, libcxx=bool(facts.target(row["target"])["libcxx"]),
                 licence=package.debian_copyright(source_dir))


def check(path, wants):
    deb = read_deb(path)
    return [f"{check.name}: {problem}" for check in CHECKS if (problem := check.run(deb, wants))]


def names():
    return [check.name for check in CHECKS]
