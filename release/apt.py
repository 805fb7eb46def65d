"""The release folder as a flat apt repository, its index in apt/, which
apt reads as

  Types: deb / URIs: ADDRESS / Suites: apt/ / Signed-By: KEY

where ADDRESS serves the newest release's files as they are: a flat index
names its packages from ADDRESS, so the .debs stay where they are.

The index is apt/Packages (also .gz and .xz) for the .debs at the top of
the folder, one by one (sources/ holds Debian's .debs of a C library's
source, which users must not be offered), and Release, dated by
SOURCE_DATE_EPOCH, which apt-ftparchive (Debian: apt-utils) reads from its
option only. Release has no Valid-Until, which a folder signed once would
outlive. Signing writes apt/InRelease and apt/Release.gpg.

Given ADDRESS, Release also names where `apt changelog` finds each
package's changelog, changelogs/ under it (apt takes no address relative to
the index), and the folder holds them: each .deb's own.
"""

import gzip
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from release.build import recorded_address, release_record, sha256


def changelog(deb):
    """The changelog that a .deb holds, and where apt looks for it below
    the address: its source's CHANGEPATH, which is prefix/source/source_version
    in a flat repository."""
    from debian.debfile import DebFile

    package = DebFile(str(deb))
    control = package.debcontrol()
    text = gzip.decompress(package.data.get_content(f"./usr/share/doc/{control['Package']}/changelog.gz"))
    package.close()
    source = control.get("Source", control["Package"]).split(" ")[0]
    prefix = source[:4] if source.startswith("lib") else source[:1]
    return f"changelogs/{prefix}/{source}/{source}_{control['Version'].split(':')[-1]}_changelog", text


def changelogs_field(address):
    return f"{address}changelogs/@CHANGEPATH@_changelog"


def index(folder, epoch, address=""):
    """Writes apt/ in FOLDER, made in the same way from the same .debs and
    date every time; with ADDRESS, the changelogs too."""
    folder = Path(folder)
    debs = sorted(path.name for path in folder.glob("*.deb"))
    if not debs:
        raise ValueError(f"{folder} holds no .deb")
    apt = folder / "apt"
    subprocess.run(["rm", "-rf", str(apt)], check=True)
    apt.mkdir()
    with open(apt / "Packages", "wb") as packages:
        for deb in debs:
            subprocess.run(["apt-ftparchive", "packages", deb], cwd=folder, stdout=packages, check=True)
    for command, name in ((["gzip", "-9n"], "Packages.gz"), (["xz", "-T1", "-6"], "Packages.xz")):
        with open(apt / "Packages", "rb") as plain, open(apt / name, "wb") as packed:
            subprocess.run(command, stdin=plain, stdout=packed, check=True)
    architectures = sorted({subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], cwd=folder, capture_output=True,
                                           text=True, check=True).stdout.strip() for deb in debs})
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(epoch)))
    # Suite: apt matches the index's folder, as apt expects of a flat one.
    options = {"Origin": "elaborazioni", "Label": "elaborazioni", "Suite": "apt",
               "Architectures": " ".join(architectures),
               "Description": "elaborazioni, as each release publishes it", "Date": date}
    words = [word for name, value in options.items() for word in ("-o", f"APT::FTPArchive::Release::{name}={value}")]
    release = subprocess.run(["apt-ftparchive", *words, "release", "apt"], cwd=folder, capture_output=True,
                             check=True).stdout
    if address:
        release = release.replace(b"\nDate: ", f"\nChangelogs: {changelogs_field(address)}\nDate: ".encode(), 1)
        for deb in debs:
            name, text = changelog(folder / deb)
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(text)
    (apt / "Release").write_bytes(release)


def sign(folder, key):
    """Signs apt/Release with gpg's KEY, inline and detached. Returns
    whether both were made."""
    apt = Path(folder) / "apt"
    gpg = ["gpg", "--batch", "--yes", "--pinentry-mode", "error", "--local-user", key]
    return all(subprocess.run([*gpg, *how, "Release"], cwd=apt, stdin=subprocess.DEVNULL).returncode == 0
               for how in (["--clearsign", "--output", "InRelease"], ["--armor", "--detach-sign", "--output",
                                                                      "Release.gpg"]))


# The checks of a release's index: each a row, its name, what it asks for,
# and a function of the folder that returns what is wrong, or None.
# release/tests/test_apt.py plants a fault for every row and sees it fail.
@dataclass(frozen=True)
class Check:
    name: str
    asks: str
    run: Callable[[Path], "str | None"]


def _indexed(folder):
    from debian.deb822 import Packages

    with open(folder / "apt/Packages", encoding="utf-8") as file:
        indexed = {(paragraph.get("Filename", ""), paragraph.get("SHA256", ""))
                   for paragraph in Packages.iter_paragraphs(file, use_apt_pkg=False)}
    debs = {(path.name, sha256(path)) for path in folder.glob("*.deb")}
    wrong = sorted(name for name, _ in indexed ^ debs)
    return f"apt/Packages does not index the release's .debs as they are: {' '.join(wrong)}" if wrong else None


def _release(folder):
    from debian.deb822 import Release

    with open(folder / "apt/Release", encoding="utf-8") as file:
        return Release(file)


def _date(folder):
    found = (release_record(folder).get("Source-Date-Epoch") or [""])[0]
    if not found.isdigit():
        return "no build record gives the release's Source-Date-Epoch"
    want = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(found)))
    given = _release(folder).get("Date", "")
    return None if given == want else f"apt/Release is dated '{given}', not the release's {want}"


def _sums(folder):
    listed = _release(folder).get("SHA256", [])
    if not listed:
        return "apt/Release lists no SHA256 of the index"
    for entry in listed:
        path = folder / "apt" / entry["name"]
        if not path.is_file() or path.stat().st_size != int(entry["size"]) or sha256(path) != entry["sha256"]:
            return f"apt/Release's SHA256 of {entry['name']} is not that of the file"
    return None


def _lasts(folder):
    return "apt/Release has a Valid-Until, which a release signed once outlives" \
        if "Valid-Until" in _release(folder) else None


def _changelogs(folder):
    address = recorded_address(release_record(folder))
    given = _release(folder).get("Changelogs", "")
    if not address:
        return "apt/Release names changelogs, but the record names no address" if given else None
    if given != changelogs_field(address):
        return f"apt/Release's Changelogs is '{given}', not '{changelogs_field(address)}'"
    for deb in sorted(folder.glob("*.deb")):
        name, text = changelog(deb)
        if not (folder / name).is_file() or (folder / name).read_bytes() != text:
            return f"{name} is not the changelog that {deb.name} holds"
    return None


CHECKS = [
    Check("indexed", "apt/Packages names each .deb at the top, by name and checksum, and nothing else", _indexed),
    Check("date", "apt/Release is dated by the release's SOURCE_DATE_EPOCH", _date),
    Check("sums", "apt/Release's checksums are those of the index's files", _sums),
    Check("valid-until", "apt/Release has no Valid-Until", _lasts),
    Check("changelogs", "with the record's address, apt/Release names where each .deb's changelog is, and it is "
                        "there; without, no changelogs", _changelogs),
]


def check(folder):
    folder = Path(folder)
    return [f"{row.name}: {problem}" for row in CHECKS if (problem := row.run(folder))]


def names():
    return [row.name for row in CHECKS]
