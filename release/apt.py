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
"""

import subprocess
import time
from pathlib import Path


def index(folder, epoch):
    """Writes apt/ in FOLDER, made in the same way from the same .debs and
    date every time."""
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
    (apt / "Release").write_bytes(release)


def sign(folder, key):
    """Signs apt/Release with gpg's KEY, inline and detached. Returns
    whether both were made."""
    apt = Path(folder) / "apt"
    gpg = ["gpg", "--batch", "--yes", "--pinentry-mode", "error", "--local-user", key]
    return all(subprocess.run([*gpg, *how, "Release"], cwd=apt, stdin=subprocess.DEVNULL).returncode == 0
               for how in (["--clearsign", "--output", "InRelease"], ["--armor", "--detach-sign", "--output",
                                                                      "Release.gpg"]))
