"""The package managers' manifests of a stand-in release, read back as the
managers read them and checked against their schemas: the ones made pass,
and each planted fault fails, saying what is wrong."""

import json
import re

import pytest

from release import managers
from release.manifest import SOURCE_DIR, Manifest

ADDRESS = "https://example.org/elaborazioni/latest/"


@pytest.fixture
def release(tmp_path):
    """The Windows packages as stand-ins, and the manifests made of them."""
    folder = tmp_path / "release"
    folder.mkdir()
    for row in Manifest(SOURCE_DIR, "").artefacts:
        if row["system"] == "windows":
            (folder / row["file"]).write_bytes(f"stand-in {row['file']}\n".encode())
    managers.write(folder, ADDRESS)
    return folder


def edit(name, pattern, replacement):
    def change(folder):
        path = next(folder.glob(name))
        text = path.read_text(encoding="utf-8")
        assert re.search(pattern, text, re.M), f"{path.name} has no {pattern}"
        path.write_text(re.sub(pattern, replacement, text, flags=re.M), encoding="utf-8")
    return change


def without(name, key):
    def change(folder):
        path = folder / name
        data = json.loads(path.read_text(encoding="utf-8"))
        del data[key]
        path.write_text(json.dumps(data, indent=2) + "\n", encoding="utf-8")
    return change


def test_made_manifests_pass(release):
    assert managers.problems(release, ADDRESS) == []


# name | the change | what must be said
PLANTED = [
    ("winget-version-without-its-version",
     edit("winget/elaborazioni/*.elaborazioni.yaml", r"^PackageVersion: .*\n", ""),
     "is not a valid manifest: 'PackageVersion' is a required property"),
    ("winget-installer-of-ftp", edit("winget/elaborazioni/*.installer.yaml", r"https://", "ftp://"),
     "is not a valid manifest: 'ftp://"),
    ("winget-portable-without-alias-type", edit("winget/elaborazioni-portable/*.installer.yaml",
                                                r"^InstallerType: .*\n", ""), "is not the manifest of"),
    ("scoop-without-homepage", without("scoop/elaborazioni.json", "homepage"),
     "is not a valid manifest: 'homepage' is a required property"),
    ("scoop-missing", lambda folder: (folder / "scoop/elaborazioni.json").unlink(), "is missing"),
    ("package-changed", lambda folder: next(folder.glob("*.zip")).write_bytes(b"another\n"), "is not the manifest of"),
]


@pytest.mark.parametrize("name, change, message", PLANTED, ids=[row[0] for row in PLANTED])
def test_planted_fault_fails(name, change, message, release):
    change(release)
    said = managers.problems(release, ADDRESS)
    assert any(message in problem for problem in said), said
