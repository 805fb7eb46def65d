"""The .rpm of a Linux program, made by rpmbuild from what `cmake --install`
stages, and what a released .rpm must be.

rpmbuild writes the same bytes from the same files and SOURCE_DATE_EPOCH:
the build time is the epoch, as is every file's time, which the files keep,
and the build host has a fixed name. The package requires nothing (the
program is static) and runs no script. A signed release is also a dnf repository, in rpm/: its
.rpms signed by rpmsign, and createrepo_c's index of them, signed too.

One table of checks of a .rpm, each a row: release/tests/test_rpms.py
plants a fault for every row and sees it fail.
"""

import email.utils
import gzip
import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from release import package

LICENCES = "usr/share/licenses/elaborazioni"
DOCS = "usr/share/doc/elaborazioni"
MANUALS = ("usr/share/man/man1/elaborazioni.1.gz", "usr/share/man/it/man1/elaborazioni.1.gz")
# rpmbuild's settings for a package of files that are already built, in
# the same bytes every time.
MACROS = {
    "_buildhost": "reproducible",
    "use_source_date_epoch_as_buildtime": "1",
    "source_date_epoch_from_changelog": "0",
    "debug_package": "%{nil}",
    "__os_install_post": "%{nil}",
    "_build_id_links": "none",
    "_binary_payload": "w9.xzdio",
}


def lay_out(tree):
    """The staged files where RPM systems keep them: manual pages
    gzipped, the licence and the notices with the licences."""
    usr = Path(tree) / "usr"
    for manual in sorted((usr / "share/man").rglob("*.1")):
        manual.with_name(manual.name + ".gz").write_bytes(package.gzipped(manual.read_bytes()))
        manual.unlink()
    licences = Path(tree) / LICENCES
    licences.mkdir(parents=True)
    for name in ("LICENSE", "THIRD-PARTY-NOTICES.txt"):
        (Path(tree) / DOCS / name).replace(licences / name)


def changelog(source):
    """packaging/debian/changelog as RPM's %changelog."""
    from debian.changelog import Changelog

    with open(Path(source) / "packaging/debian/changelog", encoding="utf-8") as file:
        entries = Changelog(file)
    text = []
    for entry in entries:
        when = email.utils.parsedate_to_datetime(entry.date).strftime("%a %b %d %Y")
        text.append(f"* {when} {entry.author} - {entry.version}-1")
        for line in entry.changes():
            if line.startswith("  * "):
                text.append("- " + line[4:])
            elif line.strip():
                text.append("  " + line.strip())
        text.append("")
    return "\n".join(text).replace("%", "%%")


def recipe(tree, source, version):
    """rpmbuild's build recipe for TREE."""
    files = []
    for entry in package.entries(tree):
        path, name = Path(tree) / entry, f"/{entry.as_posix()}"
        if path.is_dir():
            if name.startswith((f"/{LICENCES}", f"/{DOCS}")):
                files.append(f"%dir {name}")
        elif name.startswith(f"/{LICENCES}/"):
            files.append(f"%license {name}")
        elif name.startswith(f"/{DOCS}/"):
            files.append(f"%doc {name}")
        else:
            files.append(f"%attr(0755, root, root) {name}" if path.stat().st_mode & 0o111 else name)
    summary = package.SUMMARY[0].upper() + package.SUMMARY[1:]
    return f"""\
Name: elaborazioni
Version: {version}
Release: 1
Summary: {summary}
License: {package.licence(source)[0]}
AutoReqProv: no

%description
{package.DESCRIPTION}

%install
cp -a %{{tree}}/. %{{buildroot}}/

%files
%defattr(0644, root, root, 0755)
{chr(10).join(files)}

%changelog
{changelog(source)}"""


def write_rpm(tree, output, source, architecture, epoch, version):
    """The .rpm of TREE, laid out as lay_out() leaves it, for the RPM
    ARCHITECTURE."""
    package.normalise(tree, epoch)
    build_rpm(recipe(tree, source, version), tree, output, architecture, epoch)


def build_rpm(text, tree, output, architecture, epoch):
    """rpmbuild's package of TREE by the build recipe TEXT."""
    output = Path(output).resolve()
    work = output.parent / f".{output.name}.rpmbuild"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    try:
        (work / "elaborazioni.recipe").write_text(text, encoding="utf-8")
        macros = {**MACROS, "_topdir": str(work), "tree": str(Path(tree).resolve()), "_rpmdir": str(output.parent),
                  "_rpmfilename": output.name}
        words = [word for name, value in macros.items() for word in ("--define", f"{name} {value}")]
        subprocess.run(["rpmbuild", "-bb", "--quiet", "--target", architecture, *words,
                        str(work / "elaborazioni.recipe")], check=True, stdout=subprocess.DEVNULL,
                       env={**os.environ, "SOURCE_DATE_EPOCH": str(epoch), "LC_ALL": "C.UTF-8"})
    finally:
        shutil.rmtree(work)


def unsigned(path):
    """The .rpm's bytes after its signature header: what signing leaves
    as it was."""
    data = Path(path).read_bytes()
    start = 96
    if data[start:start + 3] != b"\x8e\xad\xe8":
        raise ValueError(f"{path} is not an RPM package")
    count, size = int.from_bytes(data[start + 8:start + 12], "big"), int.from_bytes(data[start + 12:start + 16], "big")
    end = start + 16 + 16 * count + size
    return data[end + (-end % 8):]


def repository(folder, key, epoch, env=None):
    """rpm/ in FOLDER: each .rpm at the top, signed with gpg's KEY (gpg
    run in ENV, by default this one), and createrepo_c's index of them,
    its repomd.xml signed too. Returns whether it was all signed."""
    rpm = Path(folder) / "rpm"
    subprocess.run(["rm", "-rf", str(rpm)], check=True)
    rpm.mkdir()
    for path in sorted(Path(folder).glob("*.rpm")):
        shutil.copyfile(path, rpm / path.name)
    signed = subprocess.run(["rpmsign", "--define", f"__gpg {shutil.which('gpg')}", "--define", f"_gpg_name {key}",
                             "--addsign", *sorted(str(path) for path in rpm.glob("*.rpm"))],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
    if signed.returncode:
        return False
    for path in rpm.glob("*.rpm"):
        os.utime(path, (int(epoch), int(epoch)))
    subprocess.run(["createrepo_c", "--quiet", "--revision", str(epoch), "--set-timestamp-to-revision",
                    "--no-database", "--general-compress-type", "gz", str(rpm)], check=True)
    return subprocess.run(["gpg", "--batch", "--yes", "--pinentry-mode", "error", "--local-user", key, "--armor",
                           "--detach-sign", "repomd.xml"], cwd=rpm / "repodata",
                          stdin=subprocess.DEVNULL, env=env).returncode == 0


# The checks of one .rpm, read with rpm's queries.
@dataclass(frozen=True)
class Wants:
    architecture: str
    licence: str


@dataclass(frozen=True)
class Check:
    name: str
    asks: str
    run: Callable[[dict, Wants], "str | None"]


QUERY = {"architecture": "%{ARCH}", "licence": "%{LICENSE}", "requires": "[%{REQUIRENAME}\n]",
         "scripts": "%{PREIN}%{POSTIN}%{PREUN}%{POSTUN}%{PRETRANS}%{POSTTRANS}",
         "licence-files": "[%{FILEFLAGS:fflags} %{FILENAMES}\n]"}


def read_rpm(path):
    rpm = {name: subprocess.run(["rpm", "-qp", "--nosignature", "--qf", query, str(path)], capture_output=True,
                                text=True, check=True).stdout for name, query in QUERY.items()}
    payload = subprocess.run(["sh", "-c", 'rpm2cpio "$1" | cpio --quiet -i --to-stdout "$2" "$3"', "sh", str(path),
                              *[f"./{manual}" for manual in MANUALS]], capture_output=True).stdout
    rpm["manuals"] = payload
    return rpm


def _architecture(rpm, wants):
    return None if rpm["architecture"] == wants.architecture else \
        f"its architecture is {rpm['architecture']}, not {wants.architecture}"


def _licence(rpm, wants):
    return None if rpm["licence"] == wants.licence else f"its License is '{rpm['licence']}', not '{wants.licence}'"


def _requires(rpm, _wants):
    named = [line for line in rpm["requires"].splitlines() if line and not line.startswith("rpmlib(")]
    return f"a static program that requires {', '.join(named)}" if named else None


def _scripts(rpm, _wants):
    given = rpm["scripts"].replace("(none)", "")
    return f"scripts, which a static program needs none of: {given[:60]}" if given else None


def _licence_files(rpm, _wants):
    flagged = {line.split(" ", 1)[1] for line in rpm["licence-files"].splitlines() if line.split(" ", 1)[0] == "l"}
    want = {f"/{LICENCES}/LICENSE", f"/{LICENCES}/THIRD-PARTY-NOTICES.txt"}
    return None if flagged == want else f"its %license files are {sorted(flagged)}, not {sorted(want)}"


def _manual_pages(rpm, _wants):
    # Both pages, one gzip member after the other.
    try:
        text = gzip.decompress(rpm["manuals"])
    except (OSError, EOFError):
        text = b""
    if not all(re.search(rf"^\.SH {section}$".encode(), text, re.M) for section in ("NAME", "NOME")):
        return "it lacks the gzipped manual pages, English and Italian"
    return None


CHECKS = [
    Check("architecture", "the RPM architecture release.json gives it", _architecture),
    Check("licence", "License is LICENSE's SPDX name", _licence),
    Check("requires", "it requires nothing but rpm's own features", _requires),
    Check("scripts", "no script", _scripts),
    Check("licence-files", "LICENSE and the notices as %license files, in /usr/share/licenses", _licence_files),
    Check("manual-pages", "both manual pages, gzipped", _manual_pages),
]


def wants_for(source_dir, architecture):
    from release import manifest

    facts = manifest.Manifest(source_dir, "")
    if not any(row["kind"] == "rpm" and row["rpm"] == architecture for row in facts.artefacts):
        raise manifest.ManifestError(f"release.json publishes no .rpm for the architecture '{architecture}'")
    return Wants(architecture=architecture, licence=package.licence(source_dir)[0])


def check(path, wants):
    rpm = read_rpm(path)
    return [f"{check.name}: {problem}" for check in CHECKS if (problem := check.run(rpm, wants))]


def names():
    return [check.name for check in CHECKS]
