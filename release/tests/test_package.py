"""The packer's archives depend on nothing but what they hold: not the
order a file system lists, not modes, owners or times. And a .deb is made
only of a program that depends on nothing."""

import os
import stat
import subprocess
import tarfile
import zipfile

import pytest

from release import package
from release.manifest import SOURCE_DIR

EPOCH = 1797768000


def tree(root, umask, mtime, order):
    """The same files, written with another umask, time and order."""
    old = os.umask(umask)
    try:
        files = {"bin/elaborazioni": b"#!/bin/sh\n", "share/doc/README.md": b"text\n", "LICENSE": b"MIT\n"}
        for name in sorted(files, reverse=order):
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(files[name])
        (root / "bin/elaborazioni").chmod(0o700 if umask else 0o755)
        for path in [root, *root.rglob("*")]:
            os.utime(path, (mtime, mtime))
    finally:
        os.umask(old)
    return root


@pytest.mark.parametrize("write", [package.write_tar_gz, package.write_zip], ids=["tar.gz", "zip"])
def test_same_bytes_from_other_surroundings(tmp_path, write):
    first = tree(tmp_path / "a", 0o022, 1, False)
    second = tree(tmp_path / "b", 0o077, 2_000_000_000, True)
    outputs = []
    for index, source in enumerate((first, second)):
        package.normalise(source, EPOCH)
        outputs.append(tmp_path / f"{index}.out")
        write(source, "top", outputs[-1], EPOCH)
    assert outputs[0].read_bytes() == outputs[1].read_bytes()


def test_tar_entries(tmp_path):
    source = tree(tmp_path / "a", 0o077, 1, True)
    package.normalise(source, EPOCH)
    package.write_tar_gz(source, "top", tmp_path / "out.tar.gz", EPOCH)
    with open(tmp_path / "out.tar.gz", "rb") as file:
        header = file.read(10)
    assert header[4:8] == b"\0\0\0\0", "the gzip header holds a time"
    with tarfile.open(tmp_path / "out.tar.gz") as archive:
        members = archive.getmembers()
    names = [member.name for member in members]
    assert names == sorted(names, key=lambda name: name.split("/"))
    assert {(member.uid, member.gid, member.uname, member.gname, member.mtime) for member in members} == {
        (0, 0, "", "", EPOCH)}
    modes = {member.name: member.mode for member in members}
    assert modes["top/bin/elaborazioni"] == 0o755 and modes["top/LICENSE"] == 0o644 and modes["top/bin"] == 0o755


def test_zip_entries(tmp_path):
    source = tree(tmp_path / "a", 0o077, 1, True)
    package.normalise(source, EPOCH)
    package.write_zip(source, "top", tmp_path / "out.zip", EPOCH)
    with zipfile.ZipFile(tmp_path / "out.zip") as archive:
        infos = archive.infolist()
    modes = {info.filename: stat.S_IMODE(info.external_attr >> 16) for info in infos}
    assert modes == {"top/": 0o755, "top/LICENSE": 0o644, "top/bin/": 0o755, "top/bin/elaborazioni": 0o755,
                     "top/share/": 0o755, "top/share/doc/": 0o755, "top/share/doc/README.md": 0o644}
    assert {info.date_time for info in infos} == {(2026, 12, 20, 12, 0, 0)}


def test_gzipped_as_gzip_9n():
    text = (SOURCE_DIR / "packaging/debian/changelog").read_bytes() * 3
    made = subprocess.run(["gzip", "-9n"], input=text, capture_output=True, check=True).stdout
    assert package.gzipped(text) == made


def test_a_dynamic_program_gets_no_deb():
    with pytest.raises(package.PackError, match="linked dynamically"):
        package.read_program("/bin/sh")
