"""Every check of release/debs.py, seen failing on a planted fault.

A good .deb is made here as the packer makes one; each row of PLANTED
unpacks it, plants one fault and builds it again with dpkg-deb. The row
passes only when `python3 -m release check-deb` fails and names that
check. The good package passes; the released ones are checked in the
release's root.
"""

import gzip
import re
import subprocess
import sys

import pytest

from release import debs, package
from release.manifest import SOURCE_DIR

EPOCH = 1797768000
BUILT_USING = "glibc (= 2.41-12), gcc-14 (= 14.2.0-19), llvm-toolchain-19 (= 1:19.1.7-3)"


def control(tree, edit):
    path = tree / "DEBIAN/control"
    path.write_text(edit(path.read_text()))


def postinst(tree):
    script = tree / "DEBIAN/postinst"
    script.write_text("#!/bin/sh\ntouch /etc/elaborazioni-was-here\n")
    script.chmod(0o755)


PLANTED = {
    "built-using": lambda tree: control(tree, lambda text: text.replace(", llvm-toolchain-19 (= 1:19.1.7-3)", "")),
    "depends": lambda tree: control(tree, lambda text: text.replace("Section:", "Depends: libc6\nSection:")),
    "installed-size": lambda tree: control(tree, lambda text: re.sub(r"Installed-Size: \d+", "Installed-Size: 1",
                                                                     text)),
    "manual-pages": lambda tree: (tree / "usr/share/man/man1/elaborazioni.1.gz").write_bytes(b".SH NAME\n"),
    "architecture": lambda tree: control(tree, lambda text: text.replace("Architecture: amd64",
                                                                         "Architecture: i386")),
    "copyright": lambda tree: (tree / "usr/share/doc/elaborazioni/copyright").write_text(
        package.debian_copyright(SOURCE_DIR).replace("MERCHANTABILITY", "MERCHANTIBILITY")),
    "maintainer-scripts": postinst,
}


@pytest.fixture(scope="module")
def good(tmp_path_factory):
    folder = tmp_path_factory.mktemp("good")
    tree = folder / "tree"
    usr = tree / "usr"
    (usr / "bin").mkdir(parents=True)
    (usr / "bin/elaborazioni").write_bytes(b"\x7fELF program\n")
    (usr / "bin/elaborazioni").chmod(0o755)
    docs = usr / "share/doc/elaborazioni"
    docs.mkdir(parents=True)
    (docs / "copyright").write_text(package.debian_copyright(SOURCE_DIR))
    for folder_name, section in (("man1", "NAME"), ("it/man1", "NOME")):
        manual = usr / "share/man" / folder_name / "elaborazioni.1.gz"
        manual.parent.mkdir(parents=True)
        manual.write_bytes(gzip.compress(f'.TH ELABORAZIONI 1\n.SH {section}\nelaborazioni\n'.encode()))
    deb = folder / "elaborazioni_1.0.0_amd64.deb"
    package.write_deb(tree, deb, SOURCE_DIR, "amd64", BUILT_USING, EPOCH)
    return deb


def check(deb):
    return subprocess.run([sys.executable, "-m", "release", "check-deb", "--target", "amd64", str(deb)],
                          cwd=SOURCE_DIR, capture_output=True, text=True)


def test_good_deb_passes(good):
    result = check(good)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("name", sorted(PLANTED))
def test_planted_fault_fails_its_check(tmp_path, good, name):
    tree = tmp_path / "tree"
    subprocess.run(["dpkg-deb", "-R", str(good), str(tree)], check=True)
    PLANTED[name](tree)
    planted = tmp_path / good.name
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(planted)], check=True,
                   stdout=subprocess.DEVNULL)
    result = check(planted)
    assert result.returncode != 0, f"{name}: the check passed"
    assert f"{name}: " in result.stderr, result.stderr
    others = [line for line in result.stderr.splitlines() if line.startswith("  ") and f"  {name}: " not in line]
    assert not others, f"{name} also failed other checks: {others}"


def test_every_check_has_a_planted_fault():
    assert sorted(PLANTED) == sorted(debs.names())
