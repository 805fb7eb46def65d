"""Every check of release/debs.py, seen failing on a planted fault.

A good .deb is made as the packer makes one (conftest.py); each row of PLANTED
unpacks it, plants one fault and builds it again with dpkg-deb. The row
passes only when `python3 -m release check-deb` fails and names that
check. The good package passes; the released ones are checked in the
release's root.
"""

import re
import subprocess
import sys

import pytest

from release import debs, package
from release.manifest import SOURCE_DIR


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


def check(deb):
    return subprocess.run([sys.executable, "-m", "release", "check-deb", "--architecture", "amd64", str(deb)],
                          cwd=SOURCE_DIR, capture_output=True, text=True)


def test_good_deb_passes(good_deb):
    result = check(good_deb)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("name", sorted(PLANTED))
def test_planted_fault_fails_its_check(tmp_path, good_deb, name):
    tree = tmp_path / "tree"
    subprocess.run(["dpkg-deb", "-R", str(good_deb), str(tree)], check=True)
    PLANTED[name](tree)
    planted = tmp_path / good_deb.name
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(planted)], check=True,
                   stdout=subprocess.DEVNULL)
    result = check(planted)
    assert result.returncode != 0, f"{name}: the check passed"
    assert f"{name}: " in result.stderr, result.stderr
    others = [line for line in result.stderr.splitlines() if line.startswith("  ") and f"  {name}: " not in line]
    assert not others, f"{name} also failed other checks: {others}"


def test_every_check_has_a_planted_fault():
    assert sorted(PLANTED) == sorted(debs.names())
