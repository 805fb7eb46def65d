"""The packages of one build, each made once, from what `cmake --install`
stages: the .deb with dpkg-deb, the .rpm with rpmbuild (release/rpms.py),
the .tar.gz and the .zip with tarfile and zipfile, the Windows installer
with CPack's NSIS generator.

Their bytes depend on nothing but what is in them: entries in sorted
order, owned by root, rwxr-xr-x for folders and programs and rw-r--r-- for
other files, every time SOURCE_DATE_EPOCH. What each package holds and is
called is release.json's.
"""

import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import time
import zipfile
from pathlib import Path

from release import manifest
from release.build import write_sha256

SUMMARY = "fixed calculation on a wrapping 32-bit integer, in Italian"
DESCRIPTION = """\
elaborazioni starts from -5, adds one, takes the absolute value and adds 10,
then adds 10 to the result, and prints both results (14 and 24) after labels
in Italian. It waits for Enter before it exits. Its arithmetic is that of a
signed 32-bit integer that wraps around modulo 2^32."""


class PackError(Exception):
    pass


class Signing:
    """osslsigncode's signing of Windows programs with a code-signing
    certificate; at SOURCE_DATE_EPOCH, so that a signed release is
    reproducible too."""

    def __init__(self, certificate, key, password_file=None):
        for path in (certificate, key, password_file):
            if path is not None and not Path(path).is_file():
                raise PackError(f"code signing: {path} is not a file")
        if shutil.which("osslsigncode") is None:
            raise PackError("code signing needs osslsigncode (Debian: osslsigncode)")
        self.command = ["osslsigncode", "sign", "-certs", str(certificate), "-key", str(key),
                        "-h", "sha256", "-n", "elaborazioni"]
        if password_file:
            self.command += ["-readpass", str(password_file)]

    def sign(self, path, epoch):
        signed = path.with_name(path.name + ".signed")
        subprocess.run(self.command + ["-time", str(epoch), "-in", str(path), "-out", str(signed)],
                       check=True, stdout=subprocess.DEVNULL)
        signed.replace(path)


def read_cache(build):
    """The build's CMakeCache.txt, NAME to value."""
    values = {}
    with open(Path(build) / "CMakeCache.txt", encoding="utf-8") as file:
        for line in file:
            found = re.match(r"^([A-Za-z0-9_.-]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if found:
                values[found[1]] = found[2]
    return values


def date():
    """The packages' one date: SOURCE_DATE_EPOCH, or now."""
    return int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())


def stage(build, prefix, strip):
    """`cmake --install` of the build into PREFIX, its programs stripped."""
    command = ["cmake", "--install", str(build), "--prefix", str(prefix)]
    subprocess.run(command + (["--strip"] if strip else []), check=True, stdout=subprocess.DEVNULL)


def entries(tree):
    """Every path below TREE, relative to it, sorted."""
    return sorted(path.relative_to(tree) for path in Path(tree).rglob("*"))


def mode(path):
    """0755 for folders and programs, 0644 for other files."""
    if path.is_dir() or path.stat().st_mode & stat.S_IXUSR:
        return 0o755
    return 0o644


def normalise(tree, epoch):
    """Every mode as mode() gives it, every time EPOCH."""
    for path in [Path(tree) / entry for entry in entries(tree)] + [Path(tree)]:
        if path.is_symlink():
            raise PackError(f"{path}: a package holds no links")
        path.chmod(mode(path))
        os.utime(path, (epoch, epoch))


def write_tar_gz(tree, top, output, epoch):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for entry in [Path()] + entries(tree):
            path = Path(tree) / entry
            info = tarfile.TarInfo(str(Path(top) / entry) + ("/" if path.is_dir() else ""))
            info.mode, info.mtime, info.uid, info.gid = mode(path), epoch, 0, 0
            if path.is_dir():
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = path.stat().st_size
                with open(path, "rb") as file:
                    archive.addfile(info, file)
    with open(output, "wb") as file, gzip.GzipFile("", "wb", 9, file, mtime=0) as packed:
        packed.write(data.getvalue())


def write_zip(tree, top, output, epoch):
    when = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for entry in [Path()] + entries(tree):
            path = Path(tree) / entry
            name = str(Path(top) / entry) + ("/" if path.is_dir() else "")
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3
            info.external_attr = ((stat.S_IFDIR if path.is_dir() else stat.S_IFREG) | mode(path)) << 16
            if path.is_dir():
                archive.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, path.read_bytes(), compresslevel=9)


def licence(source):
    """LICENSE's licence, as SPDX names it, and its copyright holder."""
    text = (Path(source) / "LICENSE").read_text(encoding="utf-8")
    holder = re.search(r"^Copyright \(c\) [0-9, -]+ (.*)$", text, re.M)
    if not text.startswith("MIT License\n") or not holder:
        raise PackError("LICENSE is not the MIT licence with a line 'Copyright (c) YEAR HOLDER'")
    return "MIT", holder[1]


def debian_copyright(source):
    """debian/copyright in Debian's machine-readable format, with the text of
    LICENSE, where Debian calls the MIT licence "Expat"."""
    licence = (Path(source) / "LICENSE").read_text(encoding="utf-8")
    found = re.search(r"^Copyright \(c\) ([^\n]+)\n\n(.*)$", licence, re.M | re.S)
    if not found:
        raise PackError("LICENSE has no line 'Copyright (c) ...' before its text")
    holder, text = found[1], found[2].rstrip("\n")
    text = "\n".join(" " + line if line else " ." for line in text.split("\n"))
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: elaborazioni\n\n"
            f"Files: *\nCopyright: {holder}\nLicense: Expat\n{text}\n")


def gzipped(data):
    """The bytes `gzip -9n` writes: no name, no time, and Unix (3) as the
    system, where Python writes "unknown"; the header's checksum does not
    cover it."""
    packed = gzip.compress(data, compresslevel=9, mtime=0)
    return packed[:9] + b"\x03" + packed[10:]


def lay_out_deb(tree, build, source):
    """The files as Debian's own packages have them: manual pages and
    changelog compressed, the licence as copyright, and the lintian
    override for the kind of static program it is."""
    from debian.deb822 import Deb822

    usr = Path(tree) / "usr"
    for manual in sorted((usr / "share/man").rglob("*.1")):
        manual.with_name(manual.name + ".gz").write_bytes(gzipped(manual.read_bytes()))
        manual.unlink()
    docs = usr / "share/doc/elaborazioni"
    (docs / "LICENSE").unlink()
    (docs / "copyright").write_text(debian_copyright(source), encoding="utf-8")
    (docs / "changelog.gz").write_bytes(gzipped((Path(source) / "packaging/debian/changelog").read_bytes()))
    program = read_program(usr / "bin/elaborazioni")
    kind = "static-pie" if program.type == "ET_DYN" else "static"
    overrides = usr / "share/lintian/overrides"
    overrides.mkdir(parents=True)
    shutil.copyfile(Path(source) / f"packaging/debian/lintian-overrides.{kind}", overrides / "elaborazioni")
    # What the build carries of other packages' sources (packaging/linked-libraries.cmake).
    sources = Path(build) / "packaging/sources"
    if not sources.is_file():
        raise PackError(f"{sources} is missing: the build found no Debian package of its C library")
    with open(sources, encoding="utf-8") as file:
        fields = Deb822(file)
    return {name: fields[name] for name in ("Built-Using", "Static-Built-Using")}


def read_program(path):
    """The program, which a .deb may hold only when it is static: it then
    depends on nothing."""
    from release import binaries

    program = binaries.read_elf(path)
    if "PT_INTERP" in program.segments or program.needed:
        raise PackError(f"{path} is linked dynamically: its .deb would need a Depends field, which pack does not make")
    return program


def installed_size(tree):
    """As dpkg-gencontrol counts it: KiB per file, rounded up, and one for
    each folder."""
    paths = [Path(tree) / entry for entry in entries(tree) if entry.parts[0] != "DEBIAN"]
    return sum(1 if path.is_dir() else (path.stat().st_size + 1023) // 1024 for path in paths)


def write_deb(tree, output, source, architecture, origins, epoch):
    """The .deb of TREE; ORIGINS, its Built-Using fields."""
    from debian.changelog import Changelog
    from debian.deb822 import Deb822

    # The maintainer is the author of the changelog's newest entry.
    with open(Path(source) / "packaging/debian/changelog", encoding="utf-8") as file:
        newest = Changelog(file, max_blocks=1)
    control = Deb822()
    control["Package"] = newest.package
    control["Version"] = str(newest.version)
    control["Architecture"] = architecture
    control["Maintainer"] = newest.author
    control["Installed-Size"] = str(installed_size(tree))
    control.update(origins)
    control["Section"] = "utils"
    control["Priority"] = "optional"
    control["Description"] = SUMMARY + "\n" + "\n".join(
        " " + line if line else " ." for line in DESCRIPTION.split("\n"))
    files = [entry for entry in entries(tree) if (Path(tree) / entry).is_file()]
    debian = Path(tree) / "DEBIAN"
    debian.mkdir()
    (debian / "control").write_text(control.dump(), encoding="utf-8")
    (debian / "md5sums").write_text("".join(
        f"{hashlib.md5((Path(tree) / entry).read_bytes()).hexdigest()}  {entry}\n" for entry in files),
        encoding="utf-8")
    normalise(tree, epoch)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(tree), str(output)],
                   check=True, stdout=subprocess.DEVNULL, env={**os.environ, "SOURCE_DATE_EPOCH": str(epoch)})


def write_installer(build, tree, output):
    """CPack's NSIS generator, on the staged files (packaging/cpack/cpack.cmake)."""
    made = Path(build) / "packaging/installer"
    shutil.rmtree(made, ignore_errors=True)
    subprocess.run(["cpack", "-G", "NSIS", "-B", str(made), "-D", "CPACK_INSTALL_CMAKE_PROJECTS=",
                    "-D", f"CPACK_INSTALLED_DIRECTORIES={tree};."],
                   cwd=build, check=True, stdout=subprocess.DEVNULL)
    installers = list(made.glob("*.exe"))
    if len(installers) != 1:
        raise PackError(f"cpack made no one installer in {made}: {installers}")
    installers[0].replace(output)
    shutil.rmtree(made)


WRITERS = ("deb", "rpm", "archive", "zip", "web", "installer")


def pack(build, dist, signing=None):
    """Every package of the build's target, and a .sha256 file beside
    each, into DIST, all or none of them, replacing nothing there; the list
    of what it made."""
    build, dist = Path(build).resolve(), Path(dist).resolve()
    cache = read_cache(build)
    source, target = Path(cache["CMAKE_HOME_DIRECTORY"]), cache.get("ELABORAZIONI_TARGET", "")
    facts = manifest.Manifest(source, "")
    artefacts = [artefact for artefact in facts.artefacts if artefact["target"] == target]
    if not artefacts:
        raise PackError(f"{build}: its target '{target}' publishes no package in release.json")
    for artefact in artefacts:
        if artefact["kind"] not in WRITERS:
            raise PackError(f"release.json: no way to make a package of kind '{artefact['kind']}'")
    names = [name for artefact in artefacts for name in (artefact["file"], artefact["file"] + ".sha256")]
    if not dist.is_dir():
        raise PackError(f"{dist} is not a folder")
    there = [name for name in names if (dist / name).exists() or (dist / name).is_symlink()]
    if there:
        raise PackError(f"{dist} holds {', '.join(there)} already, which this would replace")
    epoch = date()
    work = build / "packaging/pack"
    shutil.rmtree(work, ignore_errors=True)
    out = work / "out"
    out.mkdir(parents=True)
    # One stage for every package but the .deb and the .rpm, which lay their files out as their systems do.
    plain = work / "stage"
    stage(build, plain, strip=all(artefact["kind"] != "web" for artefact in artefacts))
    if signing:
        # The ZIP and the installer hold the same signed program.
        for program in sorted(plain.glob("bin/*.exe")):
            signing.sign(program, epoch)
    normalise(plain, epoch)
    for artefact in artefacts:
        output = out / artefact["file"]
        kind = artefact["kind"]
        if kind == "deb":
            tree = work / f"deb-{artefact['debian']}"
            stage(build, tree / "usr", strip=True)
            origins = lay_out_deb(tree, build, source)
            write_deb(tree, output, source, artefact["debian"], origins, epoch)
        elif kind == "rpm":
            from release import rpms

            tree = work / f"rpm-{artefact['rpm']}"
            stage(build, tree / "usr", strip=True)
            rpms.lay_out(tree)
            rpms.write_rpm(tree, output, source, artefact["rpm"], epoch, facts.version)
        elif kind == "archive":
            write_tar_gz(plain, artefact["top"], output, epoch)
        elif kind in ("zip", "web"):
            write_zip(plain, artefact["top"], output, epoch)
        else:
            write_installer(build, plain, output)
            if signing:
                signing.sign(output, epoch)
        write_sha256(output)
    for name in names:
        (out / name).replace(dist / name)
    shutil.rmtree(work)
    return [dist / artefact["file"] for artefact in artefacts]
