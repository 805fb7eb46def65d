"""A .deb and a .rpm made as the packer makes them, for the checks' planted
faults, and the options of the tests run on a release."""

import gzip

import pytest

from release import package, rpms
from release.manifest import SOURCE_DIR, project_version

EPOCH = 1797768000
ORIGINS = {"Built-Using": "glibc (= 2.41-12)",
           "Static-Built-Using": "glibc (= 2.41-12), gcc-14 (= 14.2.0-19), llvm-toolchain-19 (= 1:19.1.7-3)"}


def pytest_addoption(parser):
    # planted_packages.py's, which the release's root runs, and
    # signed_release.py's.
    parser.addoption("--release", help="a release folder")
    parser.addoption("--modules", help="the node_modules folder with the page test's npm packages")
    parser.addoption("--keys", help="the public key the release was signed with")
    parser.addoption("--log", help="python3 -m release make's output for the release")


@pytest.fixture(scope="session")
def good_deb(tmp_path_factory):
    folder = tmp_path_factory.mktemp("good")
    usr = folder / "tree/usr"
    (usr / "bin").mkdir(parents=True)
    (usr / "bin/elaborazioni").write_bytes(b"\x7fELF program\n")
    (usr / "bin/elaborazioni").chmod(0o755)
    docs = usr / "share/doc/elaborazioni"
    docs.mkdir(parents=True)
    (docs / "copyright").write_text(package.debian_copyright(SOURCE_DIR))
    (docs / "changelog.gz").write_bytes(package.gzipped((SOURCE_DIR / "packaging/debian/changelog").read_bytes()))
    for folder_name, section in (("man1", "NAME"), ("it/man1", "NOME")):
        manual = usr / "share/man" / folder_name / "elaborazioni.1.gz"
        manual.parent.mkdir(parents=True)
        manual.write_bytes(gzip.compress(f".TH ELABORAZIONI 1\n.SH {section}\nelaborazioni\n".encode()))
    deb = folder / f"elaborazioni_{project_version()}_amd64.deb"
    package.write_deb(folder / "tree", deb, SOURCE_DIR, "amd64", ORIGINS, EPOCH)
    return deb


def rpm_tree(folder):
    """The files of a .rpm, laid out as the packer lays them out."""
    usr = folder / "usr"
    (usr / "bin").mkdir(parents=True)
    (usr / "bin/elaborazioni").write_bytes(b"\x7fELF program\n")
    (usr / "bin/elaborazioni").chmod(0o755)
    docs = folder / rpms.DOCS
    docs.mkdir(parents=True)
    for name in ("README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt"):
        (docs / name).write_text(f"{name}\n")
    for folder_name in ("man1", "it/man1"):
        manual = usr / "share/man" / folder_name / "elaborazioni.1"
        manual.parent.mkdir(parents=True)
        manual.write_text(".TH ELABORAZIONI 1\n.SH NAME\n.SH NOME\nelaborazioni\n")
    rpms.lay_out(folder)
    return folder


@pytest.fixture(scope="session")
def good_rpm(tmp_path_factory):
    folder = tmp_path_factory.mktemp("good-rpm")
    tree = rpm_tree(folder / "tree")
    output = folder / f"elaborazioni-{project_version()}-1.x86_64.rpm"
    rpms.write_rpm(tree, output, SOURCE_DIR, "x86_64", EPOCH, project_version())
    return output
