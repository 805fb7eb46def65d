"""Every check of a release's apt index (release/apt.py), seen failing on a
planted fault, in a release folder written here: a .deb at the top, Debian's
.deb of a source under sources/, a record, and the index apt-ftparchive
would write for them."""

import hashlib
import shutil
import subprocess
import sys
import time

import pytest

from release import apt
from release.manifest import SOURCE_DIR, project_version

EPOCH = 1797768000


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def index(folder, debs, date=EPOCH, extra=""):
    """apt/Packages for DEBS, and apt/Release for it."""
    (folder / "apt").mkdir(exist_ok=True)
    packages = "\n".join(f"Package: elaborazioni\nVersion: {project_version()}\nFilename: {deb}\n"
                         f"Size: {(folder / deb).stat().st_size}\nSHA256: {sha256(folder / deb)}\n" for deb in debs)
    (folder / "apt/Packages").write_text(packages)
    when = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(date))
    (folder / "apt/Release").write_text(
        f"Origin: elaborazioni\nSuite: apt\nDate: {when}\n{extra}SHA256:\n"
        f" {sha256(folder / 'apt/Packages')} {(folder / 'apt/Packages').stat().st_size} Packages\n")


def sources_offered(folder):
    index(folder, [path.name for path in folder.glob("*.deb")] + ["sources/glibc-source_2.41-12_all.deb"])


def changed_after(folder):
    with open(folder / "apt/Packages", "a") as file:
        file.write("\n")


PLANTED = {
    "indexed": sources_offered,
    "date": lambda folder: index(folder, [path.name for path in folder.glob("*.deb")], date=EPOCH + 86400),
    "sums": changed_after,
    "valid-until": lambda folder: index(folder, [path.name for path in folder.glob("*.deb")],
                                        extra="Valid-Until: Sat, 01 Jan 2028 00:00:00 +0000\n"),
    "changelogs": lambda folder: index(folder, [path.name for path in folder.glob("*.deb")],
                                       extra=f"Changelogs: {apt.changelogs_field('https://example.org/')}\n"),
}


@pytest.fixture
def release(tmp_path, good_deb):
    folder = tmp_path / "release"
    (folder / "sources").mkdir(parents=True)
    shutil.copyfile(good_deb, folder / good_deb.name)
    shutil.copyfile(good_deb, folder / "sources/glibc-source_2.41-12_all.deb")
    (folder / f"elaborazioni-{project_version()}.buildinfo").write_text(f"Format: 1.0\nSource-Date-Epoch: {EPOCH}\n")
    index(folder, [good_deb.name])
    return folder


def check(folder):
    return subprocess.run([sys.executable, "-m", "release", "apt-repository", "--check", str(folder)],
                          cwd=SOURCE_DIR, capture_output=True, text=True)


def test_good_index_passes(release):
    result = check(release)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("name", sorted(PLANTED))
def test_planted_fault_fails_its_check(release, name):
    PLANTED[name](release)
    result = check(release)
    assert result.returncode != 0, f"{name}: the check passed"
    failed = [line.split(":")[0].strip() for line in result.stderr.splitlines() if line.startswith("  ")]
    assert failed == [name], result.stderr


def test_changelogs_at_the_address(release, good_deb):
    """With the record's address, the index names the changelogs there, and
    each is the one its .deb holds; one that is not fails."""
    address = "https://example.org/elaborazioni/latest/"
    record = next(release.glob("*.buildinfo"))
    record.write_text(record.read_text() + f"Address: {address}\n")
    index(release, [good_deb.name], extra=f"Changelogs: {apt.changelogs_field(address)}\n")
    name, text = apt.changelog(release / good_deb.name)
    (release / name).parent.mkdir(parents=True)
    (release / name).write_bytes(text)
    assert check(release).returncode == 0, check(release).stderr
    (release / name).write_bytes(text.replace(b"urgency=medium", b"urgency=low"))
    assert f"changelogs: {name} is not the changelog" in check(release).stderr


def test_every_check_has_a_planted_fault():
    assert sorted(PLANTED) == sorted(apt.names())
