"""Every check of release/rpms.py, seen failing on a planted fault.

A good .rpm is made as the packer makes one (conftest.py); each row of
PLANTED builds it again from the same files with one fault, in its build
recipe or its files. The row passes only when `python3 -m release
check-rpm` fails and names that check, and that check alone. The released ones are checked
in the release's root.
"""

import subprocess
import sys

import pytest

from conftest import EPOCH, rpm_tree
from release import rpms
from release.manifest import SOURCE_DIR, project_version


def recipe_with(old, new):
    def plant(text, _tree):
        assert old in text
        return text.replace(old, new, 1), "x86_64"
    return plant


def plain_manual(text, tree):
    (tree / "usr/share/man/man1/elaborazioni.1.gz").write_text(".SH NAME\n")
    return text, "x86_64"


PLANTED = {
    "architecture": lambda text, _tree: (text, "i686"),
    "licence": recipe_with("License: MIT", "License: GPL-2.0-only"),
    "requires": recipe_with("AutoReqProv: no", "AutoReqProv: no\nRequires: glibc"),
    # A Lua script, which, unlike a shell one, requires nothing.
    "scripts": recipe_with("%files", "%post -p <lua>\nprint(\"here\")\n\n%files"),
    "licence-files": recipe_with("%license /usr/share/licenses/elaborazioni/THIRD-PARTY-NOTICES.txt",
                                 "/usr/share/licenses/elaborazioni/THIRD-PARTY-NOTICES.txt"),
    "manual-pages": plain_manual,
}


def check(path):
    return subprocess.run([sys.executable, "-m", "release", "check-rpm", "--architecture", "x86_64", str(path)],
                          cwd=SOURCE_DIR, capture_output=True, text=True)


def test_good_rpm_passes(good_rpm):
    result = check(good_rpm)
    assert result.returncode == 0, result.stderr


def test_the_same_bytes_again(tmp_path, good_rpm):
    """From another folder, and on another day or machine: its times are
    the epoch, and its build host is no machine's name."""
    again = tmp_path / good_rpm.name
    rpms.write_rpm(rpm_tree(tmp_path / "tree"), again, SOURCE_DIR, "x86_64", EPOCH, project_version())
    assert again.read_bytes() == good_rpm.read_bytes()
    header = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{BUILDTIME} %{BUILDHOST} [%{FILEMTIMES} ]",
                             str(good_rpm)], capture_output=True, text=True, check=True).stdout.split()
    assert header[0] == str(EPOCH) and set(header[2:]) == {str(EPOCH)}, header
    assert header[1] == "reproducible", header


@pytest.mark.parametrize("name", sorted(PLANTED))
def test_planted_fault_fails_its_check(tmp_path, name):
    tree = rpm_tree(tmp_path / "tree")
    text, architecture = PLANTED[name](rpms.recipe(tree, SOURCE_DIR, project_version()), tree)
    planted = tmp_path / f"elaborazioni-{project_version()}-1.x86_64.rpm"
    rpms.build_rpm(text, tree, planted, architecture, EPOCH)
    result = check(planted)
    assert result.returncode != 0, f"{name}: the check passed"
    assert f"  {name}: " in result.stderr, result.stderr
    others = [line for line in result.stderr.splitlines() if line.startswith("  ") and f"  {name}: " not in line]
    assert not others, f"{name} also failed other checks: {others}"


def test_every_check_has_a_planted_fault():
    assert sorted(PLANTED) == sorted(rpms.names())
