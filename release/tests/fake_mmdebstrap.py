#!/usr/bin/python3
"""Stands in for mmdebstrap in release_tool.py, first on PATH as mmdebstrap:
makes no root, and leaves in the folder of its sync-out hook a release of
FAKE_RELEASE_MEGABYTES of data, the source archive it was given, its
SHA256SUMS and a build record.

FAKE_FAIL=ERROR fails as a failed build, check or download in the root
does; FAKE_PUT_INTO=DIR puts a file of "the user's" into DIR meanwhile;
FAKE_FILL_TMPDIR=1 fills TMPDIR, then fails; FAKE_SECONDS=N takes N
seconds. FAKE_ROOT=1 makes a real root, with its mounts, but of Debian's
smallest set of packages and with a hook that only waits, for the checks
of signals.
"""

import hashlib
import os
import re
import shutil
import sys
import time
from pathlib import Path

arguments = sys.argv[1:]
if os.environ.get("FAKE_ROOT"):
    options = [word for word in arguments if word.startswith("--")
               and not word.startswith(("--include=", "--customize-hook="))]
    words = [word for word in arguments if not word.startswith("--")]
    os.execv("/usr/bin/mmdebstrap", ["mmdebstrap", *options, "--customize-hook=sleep 600", *words])

out = next((word.removeprefix("--customize-hook=sync-out /release ") for word in arguments
            if word.startswith("--customize-hook=sync-out /release ")), None)
archive = next((found[1] for word in arguments if (found := re.match(r"--customize-hook=.* --archive (\S+)", word))),
               None)
if not out or not archive:
    sys.exit("fake-mmdebstrap: no sync-out hook, or no hook given --archive")
print("== fake build", flush=True)
time.sleep(int(os.environ.get("FAKE_SECONDS", "0")))
if os.environ.get("FAKE_PUT_INTO"):
    Path(os.environ["FAKE_PUT_INTO"], "notes.txt").write_text("note\n")
# As mmdebstrap fails when TMPDIR fills while it downloads: its log cut.
if os.environ.get("FAKE_FILL_TMPDIR"):
    print("I: downloading packages with apt...\nGet:1 ", end="", file=sys.stderr, flush=True)
    fill = Path(os.environ["TMPDIR"], "fill")
    try:
        with open(fill, "wb") as file:
            for _ in range(1024):
                file.write(bytes(1 << 20))
    except OSError:
        pass
    time.sleep(3)
    fill.unlink(missing_ok=True)
    sys.exit(1)
# As mmdebstrap fails: the error first, then that it stopped.
if os.environ.get("FAKE_FAIL"):
    sys.exit(f"E: {os.environ['FAKE_FAIL']}\nI: main() received signal PIPE: waiting for setup...\n"
             "E: mmdebstrap failed to run")

archive = Path(archive)
version = archive.name.removeprefix("elaborazioni-").removesuffix(".tar.gz")
out = Path(out)
deb, record = out / f"elaborazioni_{version}_amd64.deb", out / f"elaborazioni-{version}.buildinfo"
deb.write_bytes(bytes(int(os.environ.get("FAKE_RELEASE_MEGABYTES", "1")) << 20))
shutil.copy(archive, out)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


# A record that the rebuild takes.
copied = out / archive.name
record.write_text(
    f"Format: 1.0\nVersion: {version}\nBuild-Origin: Debian GNU/Linux 13 (trixie)\n"
    f"Source-Date-Epoch: {os.environ['SOURCE_DATE_EPOCH']}\nSource-Archive: {digest(copied)} {copied.name}\n"
    "Installed-Build-Depends:\n base-files (= 1)\nChecksums-Sha256:\n"
    + "".join(f" {digest(path)} {path.stat().st_size} {path.name}\n" for path in (deb, copied))
    + "Tests:\n amd64: 100% tests passed, 0 tests failed out of 1\n")
files = (record, copied, deb)
(out / "SHA256SUMS").write_text("".join(f"{digest(path)}  {path.name}\n" for path in files))
for path in files:
    Path(f"{path}.sha256").write_text(f"{digest(path)}  {path.name}\n")
