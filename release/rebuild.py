"""A release folder checked, then rebuilt from its build record.

First the folder itself, as sha256sum -c and README's per-file lines judge
it: every file against SHA256SUMS, its own line in its .sha256 file,
nothing that SHA256SUMS does not list (but the signatures of it and of the
apt repository's index, and the dnf repository, whose .rpms must be the
release's own but for their signatures), the signature with KEYS (the project's public
key, not revoked) where the release is signed, and the record against
SHA256SUMS. Nothing but a plain file is ever opened, so a FIFO in the
folder cannot stall it. Then python3 -m release make builds it again in a new
Debian root with exactly the package versions the record names, from the
source archive in the folder, in other surroundings; every file but the
record must come out the same. Each difference is named.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

from release import build, make, rpms
from release.build import sha256

CHECKSUM_LINE = re.compile(r"([0-9a-f]{64}) [ *](.+)")
# Not in SHA256SUMS: the signatures, which depend on the key and the time.
SIGNATURES = {"SHA256SUMS", "SHA256SUMS.asc", "apt/InRelease", "apt/Release.gpg"}


class Folder:
    """What the checks found in one release folder."""

    def __init__(self, path):
        self.path = Path(path)
        self.problems = []
        self.listed = {}

    def differs(self, message):
        print(f"rebuild: {message}", file=sys.stderr, flush=True)
        self.problems.append(message)


def plain_file(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


def read_sums(folder):
    """SHA256SUMS as sha256sum -c reads it ("HASH  NAME" or "HASH *NAME", a
    carriage return or not), and each file it lists against it."""
    text = (folder.path / "SHA256SUMS").read_bytes().decode("utf-8", "surrogateescape")
    lines = text.split("\n")
    for line in lines[:-1] if text.endswith("\n") else lines:
        line = line.removesuffix("\r")
        match = CHECKSUM_LINE.fullmatch(line)
        if match:
            folder.listed[match.group(2)] = match.group(1)
        else:
            folder.differs(f"SHA256SUMS has a line that is not a file's checksum: {line}")
    for name, checksum in folder.listed.items():
        path = folder.path / name
        if not os.path.lexists(path):
            folder.differs(f"{name}, which SHA256SUMS lists, is not in the folder")
        elif plain_file(path) and sha256(path) != checksum:
            folder.differs(f"{name} in the folder does not match SHA256SUMS")


def check_per_file_sums(folder):
    """Each file at the top has its .sha256 beside it, which holds its own
    line of SHA256SUMS and nothing else, as README's per-file check reads
    it."""
    for name, checksum in folder.listed.items():
        if "/" in name:
            continue
        path = folder.path / f"{name}.sha256"
        if not plain_file(path):
            folder.differs(f"{name} has no {name}.sha256 beside it")
            continue
        lines = path.read_bytes().decode("utf-8", "surrogateescape").splitlines()
        match = CHECKSUM_LINE.fullmatch(lines[0].removesuffix("\r")) if len(lines) == 1 else None
        if not match or match.group(2) != name or match.group(1) != checksum:
            folder.differs(f"{name}.sha256 does not hold {name}'s line of SHA256SUMS alone")


def check_nothing_else(folder):
    """No file, link, folder or other entry that SHA256SUMS does not
    account for."""
    for path in sorted(folder.path.rglob("*")):
        entry = path.relative_to(folder.path).as_posix()
        mode = os.lstat(path).st_mode
        if entry == "rpm" or entry.startswith("rpm/"):
            check_dnf_repository(folder, entry, mode)
        elif entry in SIGNATURES or entry in folder.listed:
            if not stat.S_ISREG(mode):
                folder.differs(f"{entry} is not a plain file")
        elif not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
            folder.differs(f"{entry} is in the folder, but is not a plain file or folder")
        elif stat.S_ISDIR(mode):
            if not any(name.startswith(f"{entry}/") for name in folder.listed):
                folder.differs(f"{entry}/ is a folder that SHA256SUMS lists nothing in")
        elif not (entry.endswith(".sha256") and entry.removesuffix(".sha256") in folder.listed):
            folder.differs(f"{entry} is in the folder, but not in SHA256SUMS")


def check_dnf_repository(folder, entry, mode):
    """rpm/, made when the release is signed, after SHA256SUMS: the .rpms
    of the release, each as SHA256SUMS lists it but for its signature, and
    the index of them, which dnf checks against its signature."""
    if entry in ("rpm", "rpm/repodata"):
        if not stat.S_ISDIR(mode):
            folder.differs(f"{entry} is not a folder")
    elif not stat.S_ISREG(mode):
        folder.differs(f"{entry} is not a plain file")
    elif entry.startswith("rpm/repodata/"):
        return
    elif entry.count("/") != 1 or Path(entry).name not in folder.listed:
        folder.differs(f"{entry} is in the dnf repository, but is not a .rpm of the release")
    else:
        try:
            same = rpms.unsigned(folder.path / entry) == rpms.unsigned(folder.path / Path(entry).name)
        except (OSError, ValueError):
            same = False
        if not same:
            folder.differs(f"{entry} is not the release's {Path(entry).name}, signed")


def check_signature(folder, keys):
    """A good signature, by a key in KEYS that is not revoked (one that
    expired since still vouches)."""
    signature = folder.path / "SHA256SUMS.asc"
    if not signature.exists():
        if keys:
            folder.differs("the release is not signed: it holds no SHA256SUMS.asc")
        return
    if not keys:
        print("  (the signature is not checked: name the project's public key with --key KEYS)")
        return
    with tempfile.TemporaryDirectory() as scratch:
        keyring = Path(scratch, "keyring.gpg")
        with open(keys, "rb") as armoured, open(keyring, "wb") as binary:
            subprocess.run(["gpg", "--batch", "--dearmor"], stdin=armoured, stdout=binary, check=True,
                           stderr=subprocess.DEVNULL)
        read, write = os.pipe()
        result = subprocess.run(["gpgv", "--status-fd", str(write), "--keyring", str(keyring), str(signature),
                                 str(folder.path / "SHA256SUMS")], pass_fds=(write,), capture_output=True, text=True)
        os.close(write)
        with os.fdopen(read) as status:
            statuses = status.read()
    for line in (result.stdout + result.stderr).splitlines():
        print(f"  {line}")
    if not re.search(r"^\[GNUPG:\] (GOODSIG|EXPKEYSIG) ", statuses, re.M):
        folder.differs(f"SHA256SUMS.asc is not a good signature of SHA256SUMS by a key in {keys} that is not revoked")


def check_record(folder):
    """The record, and what it says the build made, against SHA256SUMS."""
    records = sorted(folder.path.glob("*.buildinfo"))
    if len(records) != 1:
        sys.exit(f"rebuild: {folder.path} holds no single build record")
    record = records[0]
    fields = build.record_fields(record)
    made = {}
    for line in fields.get("Checksums-Sha256", []):
        match = re.fullmatch(r"([0-9a-f]+) ([0-9]+) (.+)", line)
        if not match:
            continue
        checksum, size, name = match.groups()
        made[name] = checksum
        if folder.listed.get(name) != checksum:
            folder.differs(f"the record's {name} is not the one SHA256SUMS lists")
        path = folder.path / name
        if plain_file(path) and path.stat().st_size != int(size):
            folder.differs(f"the record's {name} has another size")
    if not made:
        sys.exit(f"rebuild: {record.name} lists no files that its build made")
    for name in folder.listed:
        if name != record.name and name not in made:
            folder.differs(f"{name} is in SHA256SUMS, but not in the record")
    archive_sum, _, archive = (fields.get("Source-Archive") or [""])[0].partition(" ")
    if not plain_file(folder.path / archive) or sha256(folder.path / archive) != archive_sum:
        folder.differs(f"the folder holds no source archive {archive} as the record names it")
    return record, fields, made, archive


def rebuild(dist, keys, tests):
    folder = Folder(dist)
    print(f"== the files in {folder.path}", flush=True)
    read_sums(folder)
    check_per_file_sums(folder)
    check_nothing_else(folder)
    check_signature(folder, keys)
    record, fields, made, archive = check_record(folder)
    if folder.problems:
        sys.exit("rebuild: the folder is not the release its SHA256SUMS and record describe; nothing was rebuilt")
    print("   every file matches SHA256SUMS and the record", flush=True)

    environment_epoch = (fields.get("Source-Date-Epoch") or [""])[0]
    if environment_epoch:
        os.environ["SOURCE_DATE_EPOCH"] = environment_epoch
    # Marked as make marks its own, so that after a SIGKILL the next run of
    # either removes it.
    work = Path(tempfile.mkdtemp(prefix="elaborazioni-release.rebuild.", dir=os.environ.get("TMPDIR", "/tmp")))
    try:
        make.mark(work)
        print(f"== rebuilding {archive} from {record.name}", flush=True)
        # A release whose record says a source was missing rebuilds the
        # same way.
        run = make.Run(dist=work / "dist", check=False, allow_missing_sources="sources/MISSING" in made,
                       rebuild=make.Rebuild(archive=folder.path / archive, record=record, tests=tests))
        status = make.main(run)
        if status:
            sys.exit(status)
        # Every file the release lists but the record, which names the
        # day's mirror, must come out the same.
        for name, checksum in folder.listed.items():
            if name == record.name:
                continue
            if not plain_file(work / "dist" / name):
                folder.differs(f"{name} was not made again")
            elif sha256(work / "dist" / name) != checksum:
                folder.differs(f"{name} differs")
        if folder.problems:
            sys.exit(1)
        print(f"the rebuild gives the same {len(folder.listed) - 1} files, as SHA256SUMS and the record list them")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(options):
    """python3 -m release rebuild, as its options give it."""
    def usage(message):
        print(f"rebuild: {message}", file=sys.stderr)
        print("usage: python3 -m release rebuild [--key KEYS] [--test] DIR", file=sys.stderr)
        sys.exit(2)

    if options.key:
        if not Path(options.key).is_file():
            usage("--key needs the public key file")
        for tool in ("gpg", "gpgv"):
            if not shutil.which(tool):
                usage(f"--key needs {tool} (Debian: {tool}), to check the signature with")
        shown = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", options.key],
                               capture_output=True, text=True)
        if not re.search(r"^pub:", shown.stdout, re.M):
            usage(f"--key: {options.key} holds no OpenPGP public key (the project's KEYS, armoured)")
    if not (Path(options.folder) / "SHA256SUMS").is_file():
        usage("name one folder that holds a release")
    sys.stdout.reconfigure(line_buffering=True)
    rebuild(Path(options.folder).resolve(), options.key and str(Path(options.key).resolve()), options.test)
