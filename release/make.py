"""A release made whole, or nothing: python3 -m release make.

The committed tree becomes a source archive, which is built and checked in
a new Debian root (of the release release.json names) made with
mmdebstrap and thrown away afterwards. DIR must be new or an empty folder,
as with mkdir or git clone. It gets the release only once it is whole:
built, tested, checked and signed beside DIR, then renamed into place,
which fails rather than replace anything put into DIR meanwhile. Every
input is checked before the root is begun; a signal stops it all within
seconds, and the root runs in a mount and a process namespace of its own
that die with this, so that nothing stays mounted or running. What a run
that was killed left, the next removes.
"""

import email.utils
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from release import apt, build, mirrors, rpms, source
from release.manifest import SOURCE_DIR, Manifest

# ZIP's dates run from 1980; 2099 keeps every format's clock in range.
EPOCH_RANGE = (315532800, 4102444799)
MARKER = ".made-by-make-release"
# What it runs besides Python: checked before anything else.
COMMANDS = {"mmdebstrap": "mmdebstrap", "mount": "mount", "mountpoint": "util-linux", "setpriv": "util-linux",
            "unshare": "util-linux", "find": "findutils", "mv": "coreutils", "rm": "coreutils", "tar": "tar",
            "gzip": "gzip"}
# The lines of the build's log that show its progress.
PROGRESS = re.compile(r"^(== |   [0-9]+ s$|  (installing |the page tried in:)|I: (downloading|installing remaining) )")
# Where the build's logs are, in the root, and are said to be kept.
LOGS_IN_ROOT = re.compile(rf"/[^ ]*/{build.WORK}/logs/")


class Refused(Exception):
    """A run that cannot go on, and why; nothing was made."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


@dataclass
class Rebuild:
    """What a rebuild gives a run: the release's own source archive and
    build record, and other surroundings."""
    archive: Path
    record: Path
    tests: bool = False


@dataclass
class Run:
    dist: Path
    check: bool = True
    allow_missing_sources: bool = False
    key: str = ""
    address: str = ""
    targets: list = field(default_factory=list)
    rebuild: Rebuild = None
    # Made as it goes, and removed on every way out.
    work: Path = None
    stage: Path = None
    build: subprocess.Popen = None
    watch: int = None
    kept: Path = None
    no_room: bool = False


def say(message, file=None):
    """Prints a line; where no one reads any more, nothing."""
    try:
        print(message, file=file or sys.stdout, flush=True)
    except OSError:
        pass


def started(pid):
    """A process's start time, which tells it from a later one with the
    same number, or "" where none runs."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1].split()[19]
    except (OSError, IndexError):
        return ""


def alive(pid, start):
    return bool(pid and start) and started(pid) == start


def mark(folder, build=None):
    """Marks a folder as this run's, and its build's group."""
    words = [str(os.getpid()), started(os.getpid())]
    if build:
        words += [str(build.pid), started(build.pid)]
    (folder / MARKER).write_text(" ".join(words) + "\n")


def remove(folder):
    """Removes a folder of this tool's; the root's mounts were in a
    namespace of the build's own, so it holds files only."""
    result = subprocess.run(["rm", "-rf", "--one-file-system", str(folder)], stderr=subprocess.DEVNULL)
    if result.returncode and shutil.which("unshare"):
        result = subprocess.run(["unshare", "--map-auto", "--map-root-user", "rm", "-rf", "--one-file-system",
                                 str(folder)], stderr=subprocess.DEVNULL)
    if result.returncode:
        say(f"make-release: could not remove all of {folder}", sys.stderr)


def remove_stale(folders):
    """What an earlier run left, when it could not clean up (SIGKILL, a
    crash): a marked folder whose process is gone goes, its build first."""
    for folder in folders:
        try:
            words = (folder / MARKER).read_text().split()
        except OSError:
            continue
        words += [""] * 4
        if alive(words[0], words[1]):
            continue
        if alive(words[2], words[3]):
            try:
                os.killpg(int(words[2]), signal.SIGKILL)
            except OSError:
                pass
            time.sleep(1)
        remove(folder)
        say(f"make-release: removed {folder}, which an earlier run left")


def changelog_epoch():
    """The date of the changelog's newest entry (Debian's convention)."""
    text = (SOURCE_DIR / "packaging/debian/changelog").read_text(encoding="utf-8")
    match = re.search(r"^ -- .*>  (.*)$", text, re.M)
    return str(int(email.utils.parsedate_to_datetime(match.group(1)).timestamp()))


def signing_key(key, changelog):
    """The key's fingerprint, once it is seen able to sign now, without a
    person."""
    if not shutil.which("gpg"):
        raise Refused("signing needs gpg (Debian: gpg)")

    def colons(listing, who):
        return subprocess.run(["gpg", "--batch", "--with-colons", listing, "--", who], capture_output=True,
                              text=True).stdout

    fingerprints = re.findall(r"^fpr:{9}([0-9A-F]+):", colons("--list-secret-keys", key), re.M)
    if not fingerprints:
        raise Refused(f"gpg has no secret key {key} to sign with")
    fingerprint = fingerprints[0]
    # A key that can no longer sign says so, before any passphrase matters:
    # its validity (r revoked, e expired) and what it can do (S: sign).
    public = re.search(r"^pub:([^:]*):(?:[^:]*:){9}([^:]*):", colons("--list-keys", fingerprint), re.M)
    validity, capabilities = public.groups() if public else ("", "")
    if validity == "r":
        raise Refused(f"the key {fingerprint} is revoked: a signature by it vouches for nothing; "
                      "name another with --sign-with")
    if validity == "e":
        raise Refused(f"the key {fingerprint} has expired: extend it (gpg --quick-set-expire) "
                      "or name another with --sign-with")
    if "S" not in capabilities:
        raise Refused(f"the key {fingerprint} has no key that can sign now (revoked or expired subkeys?)")
    result = sign(fingerprint, changelog, "-")
    if result.returncode:
        last = (result.stderr.strip().splitlines() or [""])[-1]
        raise Refused(f"the key {fingerprint} cannot sign unattended ({last}): use a key without a passphrase, "
                      "or preset its passphrase with gpg-preset-passphrase (allow-preset-passphrase in "
                      "gpg-agent.conf), which gpg-agent keeps up to its max-cache-ttl (2 hours by default)")
    return fingerprint


def sign(fingerprint, path, output):
    return subprocess.run(["gpg", "--batch", "--yes", "--pinentry-mode", "error", "--armor", "--local-user",
                           fingerprint, "--detach-sign", "--output", str(output), str(path)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def check_inputs(run):
    """Every input, before anything is made. Returns what the run needs of
    them: the commit, the version, the suite and the Debian release, the
    root's packages and the fingerprint."""
    for command, package in COMMANDS.items():
        if not shutil.which(command):
            raise Refused(f"needs {command} (Debian: {package})")
    for path in (run.rebuild.archive, run.rebuild.record) if run.rebuild else ():
        if not Path(path).is_file():
            raise Refused(f"no such file: {path}", 2)
    dist = run.dist
    parent, name = dist.parent, dist.name
    remove_stale(sorted(Path(os.environ.get("TMPDIR", "/tmp")).glob("elaborazioni-release.*"))
                 + sorted(parent.glob(f".{name}.new.*")))
    if not parent.is_dir():
        raise Refused(f"{parent} is not a folder; make it first")
    if dist.exists() or dist.is_symlink():
        if dist.is_symlink() or not dist.is_dir():
            raise Refused(f"{dist} is not a folder")
        if any(dist.iterdir()):
            raise Refused(f"{dist} is not empty; name a new or empty folder (a release is never put over files)")
        # mountpoint (util-linux) reads the mount table, so it sees a bind
        # mount of the same file system too.
        if subprocess.run(["mountpoint", "-q", "--", str(dist)]).returncode == 0:
            raise Refused(f"{dist} is a mount point, which the release cannot be renamed onto; name a folder in it")

    # The one date: the newest entry of the changelog, unless the
    # environment gives one.
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or changelog_epoch()
    if not re.fullmatch(r"0|[1-9][0-9]{0,11}", epoch) or not EPOCH_RANGE[0] <= int(epoch) <= EPOCH_RANGE[1]:
        raise Refused(f"SOURCE_DATE_EPOCH must be a whole number of seconds from {EPOCH_RANGE[0]} (1980) to "
                      f"{EPOCH_RANGE[1]} (2099), not '{epoch}'", 2)
    # apt refuses a Release file dated later than now: "not valid yet".
    if int(epoch) > time.time():
        raise Refused(f"SOURCE_DATE_EPOCH {epoch} is later than now: apt would refuse the release's repository "
                      "as not valid yet", 2)
    os.environ["SOURCE_DATE_EPOCH"] = epoch

    # What runs is what the record names: a commit that git vouches for,
    # with nothing changed in the tree; the source archive is that commit's
    # files. A rebuild is given its archive, and may run from the one it
    # unpacked.
    commit = ""
    in_git = shutil.which("git") and subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "--git-dir"],
                                                    capture_output=True).returncode == 0
    if not run.rebuild or in_git:
        if not shutil.which("git"):
            raise Refused("needs git (Debian: git)")
        result = subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "--verify", "HEAD"], capture_output=True,
                                text=True)
        if result.returncode:
            first = (result.stderr.strip().splitlines() or [""])[0]
            raise Refused(f"{SOURCE_DIR} is not a git checkout that git will read ({first}); "
                          "make the release from a clone")
        commit = result.stdout.strip()
        # Blob for blob, which git status is not: it trusts files marked
        # assume-unchanged, for one.
        changed = source.differences(SOURCE_DIR, commit, SOURCE_DIR)
        if changed:
            raise Refused("the tree has uncommitted changes, which would run but not be in the release; "
                          f"commit or stash them: {'; '.join(changed[:5])}")

    manifest = Manifest(SOURCE_DIR, Manifest(SOURCE_DIR, "").data["debian"]["release"])
    version, release, suite = manifest.version, manifest.release, manifest.debian["suite"]
    packages = manifest.root_packages()
    if run.rebuild:
        fields = build.record_fields(run.rebuild.record)
        version = (fields.get("Version") or [""])[0]
        origin = re.fullmatch(r".* ([0-9]+) \((.*)\)", (fields.get("Build-Origin") or [""])[0])
        if not version or not origin:
            raise Refused("the record names no Version or no Debian release (Build-Origin)")
        release, suite = origin.groups()
        # Every package of the record at its recorded version.
        packages = [f"{match.group(1).removesuffix(':all')}={match.group(2)}"
                    for line in fields.get("Installed-Build-Depends", [])
                    if (match := re.match(r"([^ ]+) \(= ([^)]+)\)", line))]
        recorded = (fields.get("Source-Commit") or [""])[0]
        commit = "" if recorded == "unknown" else recorded
        if not packages:
            raise Refused(f"{run.rebuild.record} lists no packages")

    fingerprint = signing_key(run.key, SOURCE_DIR / "packaging/debian/changelog") if run.key else ""
    # A signed release is also a dnf repository, signed here.
    for command, package in (("rpmsign", "rpm"), ("createrepo_c", "createrepo-c")) if fingerprint else ():
        if not shutil.which(command):
            raise Refused(f"a signed release's dnf repository needs {command} (Debian: {package})")
    # Where the release will be served, which its package managers'
    # manifests name; a rebuild's is its record's.
    address = build.recorded_address(fields) if run.rebuild else run.address
    if address and not re.fullmatch(r"https?://[^\s\"\\]+/", address):
        raise Refused(f"the address must be an http:// or https:// URL of a folder, ending in '/', not '{address}'",
                      2)

    # As root, the root's mounts and processes go into namespaces of the
    # build's own, which needs / to be a mount point, as on any machine or
    # in any container.
    mode = "root" if os.geteuid() == 0 else "unshare"
    if mode == "root":
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True,
                                text=True)
        if result.returncode:
            raise Refused(f"cannot make a mount namespace for the root ({result.stderr.strip()}): / must be a mount "
                          "point, as on a machine or in a container; in a chroot, bind-mount its folder onto itself "
                          "first")
    # The root is made under TMPDIR, and apt writes there before it.
    temporary = Path(os.environ.get("TMPDIR", "/tmp"))
    try:
        tempfile.TemporaryFile(dir=temporary).close()
    except OSError:
        raise Refused(f"TMPDIR ({temporary}) is not a folder this can write in, where the root is made; "
                      "name another") from None
    try:
        sources = mirrors.sources(suite, with_source=True)
    except ValueError as error:
        raise Refused(f"found no Debian mirror: {error}") from None
    return dict(commit=commit, version=version, release=release, suite=suite, packages=packages,
                fingerprint=fingerprint, address=address, mode=mode, temporary=temporary, sources=sources,
                libcxx=manifest.libcxx_architectures())


def source_archive(run, facts):
    """The source archive, in the work folder: the commit's files as git
    stores them, sorted, owned by root, with fixed modes and times,
    compressed without a name or time."""
    archive = run.work / f"elaborazioni-{facts['version']}.tar.gz"
    if run.rebuild:
        shutil.copyfile(run.rebuild.archive, archive)
    else:
        top = f"elaborazioni-{facts['version']}"
        (run.work / top).mkdir()
        source.export(SOURCE_DIR, facts["commit"], run.work / top)
        names = subprocess.run(["find", top, "-print0"], cwd=run.work, capture_output=True, check=True).stdout
        names = b"\0".join(sorted(names.rstrip(b"\0").split(b"\0"))) + b"\0"
        with open(archive, "wb") as output:
            tar = subprocess.Popen(["tar", "-cf", "-", "--no-recursion", "--owner=0", "--group=0", "--numeric-owner",
                                    "--format=gnu", f"--mtime=@{os.environ['SOURCE_DATE_EPOCH']}", "--null", "-T",
                                    "-"], cwd=run.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            gzip = subprocess.Popen(["gzip", "-9n"], stdin=tar.stdout, stdout=output)
            tar.stdout.close()
            tar.communicate(names)
            if gzip.wait() or tar.returncode:
                raise Refused("the source archive could not be made")
        shutil.rmtree(run.work / top)
    return archive


def keep_logs(run):
    """The logs of a run that made no release, kept for reading."""
    logs = run.work / "logs" if run.work else None
    if run.kept or run.no_room or not logs or not logs.is_dir() or not any(logs.iterdir()):
        return
    run.kept = Path(tempfile.mkdtemp(prefix="elaborazioni-release-logs.", dir=os.environ.get("TMPDIR", "/tmp")))
    shutil.copytree(logs, run.kept, dirs_exist_ok=True)


def progress(log, build):
    """The build's progress, from its log, until it ends."""
    with open(log, errors="replace") as file:
        while True:
            line = file.readline()
            if line:
                if PROGRESS.match(line):
                    say(line.rstrip("\n"))
            elif build.poll() is not None:
                return
            else:
                time.sleep(0.2)


def build_in_root(run, facts, archive):
    """The build, by release/hook.py, which mmdebstrap runs as its hook once
    the packages are installed; the release comes out by mmdebstrap's own
    copy, and the build's logs by the hook."""
    work = run.work
    work_dist = work / "dist"
    work_dist.mkdir()
    # The hook runs this package, from a copy that a user of mmdebstrap's
    # namespace can read.
    shutil.copytree(SOURCE_DIR / "release", work / "tool/release",
                    ignore=shutil.ignore_patterns("__pycache__", "tests"))
    archive.chmod(0o644)
    # In unshare mode the hook runs as a user of mmdebstrap's namespace, who
    # must reach the hook, the archive and the logs: the work folder lets
    # anyone reach a file it names, not list it.
    work.chmod(0o711)
    if facts["mode"] != "root":
        (work / "logs").chmod(0o777)
        (work / "tmp").chmod(0o777)
    # A signed release, whole, is also an apt repository, and so is a
    # rebuild of one.
    if run.rebuild:
        repository = "Apt-Repository: apt/" in run.rebuild.record.read_text(encoding="utf-8").splitlines()
    else:
        repository = bool(facts["fingerprint"]) and not run.targets
    options = ["--allow-missing-sources"] * run.allow_missing_sources
    options += [] if not run.rebuild or run.rebuild.tests else ["--no-tests"]
    for target in run.targets:
        options += ["--target", target]
    options += ["--apt-repository"] * repository + ["--no-package-checks"] * (not run.check)
    options += ["--commit", facts["commit"]] + (["--openpgp-key", facts["fingerprint"]] if facts["fingerprint"] else [])
    options += ["--address", facts["address"]] if facts["address"] else []
    # mmdebstrap runs the hook with sh, the root's path as $1.
    hook = ["env", f"PYTHONPATH={work / 'tool'}", "/usr/bin/python3", "-P", "-m", "release", "hook",
            "--archive", str(archive), "--logs", str(work / "logs")]
    hook += ["--elsewhere"] * bool(run.rebuild) + ["--no-package-checks"] * (not run.check)
    hook = f'{shlex.join(hook)} "$1" {shlex.join(options)}'
    environment = {**os.environ, "TMPDIR": str(work / "tmp")}
    # Its foreign architectures: its packages', and those whose libc++ the
    # build unpacks.
    architectures = sorted({match.group(1) for package in facts["packages"]
                            if (match := re.match(r"[^:=]*:([a-z0-9]+)", package))} | set(facts["libcxx"])
                           - {"amd64", "all"})
    say(f"== the release in a new Debian {facts['release']} root ({facts['mode']} mode): {len(facts['packages'])} "
        f"packages, architectures {','.join(architectures) or 'none'}")
    start = time.monotonic()
    # In a session of its own, and as root in a mount and a process
    # namespace of its own, so that no mount and no process outlives it (in
    # unshare mode mmdebstrap makes them itself); killed when this ends,
    # even by SIGKILL: by the parent-death signal, and by the watcher below,
    # since the signal alone was seen to miss.
    namespace = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child=KILL",
                 "--mount-proc"] if facts["mode"] == "root" else []
    log = work / "logs/root.log"
    with open(log, "wb") as output:
        run.build = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", *namespace, "mmdebstrap", f"--mode={facts['mode']}", "--variant=apt",
             f"--architectures={','.join(['amd64', *architectures])}", '--aptopt=APT::Get::allow-downgrades "true"',
             f"--include={','.join(facts['packages'])},", f"--customize-hook={hook}",
             f"--customize-hook=sync-out /release {work_dist}", facts["suite"], "/dev/null", *facts["sources"]],
            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=environment,
            start_new_session=True)
    # And whatever ends this, the build with it: a watcher of its own that
    # kills the build's group when the one pipe this holds open closes,
    # which no signal can keep from happening.
    watched, run.watch = os.pipe()
    subprocess.Popen(["sh", "-c", 'cat >/dev/null; kill -KILL -- "-$1" 2>/dev/null', "watch", str(run.build.pid)],
                     stdin=watched, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(watched)
    mark(work, run.build)
    mark(run.stage, run.build)
    reader = threading.Thread(target=progress, args=(log, run.build), daemon=True)
    reader.start()
    # While it runs: the least space left where the root is made, to name
    # it if it ran out; and a signing key's passphrase kept in gpg-agent,
    # which forgets one 10 minutes after its last use (default-cache-ttl),
    # by a use every 30 s, so that it cannot lapse before the release is
    # signed.
    lowest, signed = None, time.monotonic()
    while run.build.poll() is None:
        space = os.statvfs(work)
        free = space.f_bavail * space.f_frsize
        lowest = free if lowest is None else min(lowest, free)
        if facts["fingerprint"] and time.monotonic() - signed >= 30:
            sign(facts["fingerprint"], SOURCE_DIR / "packaging/debian/changelog", "-")
            signed = time.monotonic()
        time.sleep(1)
    end_watch(run)
    reader.join()
    if run.build.returncode and lowest is not None and lowest < 64 << 20:
        # Its log may be cut where the disk filled, and nothing is kept of it.
        run.no_room = True
        raise Refused(f"TMPDIR ({facts['temporary']}) ran out of space while the root was made or built "
                      f"({lowest >> 20} MB were left at the least): free some there, or name another TMPDIR")
    if run.build.returncode:
        failed_in_root(run, facts)
    say(f"   {int(time.monotonic() - start)} s")
    return work_dist


def failed_in_root(run, facts):
    """Names what failed: the build's last word where it stopped (the step,
    its log), else the root's first error (a download, a hook), not
    mmdebstrap's own last lines, which say only that it stopped."""
    keep_logs(run)
    text = (run.kept / "root.log").read_text(errors="replace") if run.kept else ""
    for line in text.splitlines()[-60:]:
        say(LOGS_IN_ROOT.sub(f"{run.kept}/", line), sys.stderr)
    for version, name in re.findall(r"Version '([^']*)' for '([^']*)' was not found", text):
        say(f"make-release: the mirror has no {name} {version}, which the record names", sys.stderr)
    words = re.findall(r"^build: .*$", text, re.M)
    failed = words[-1] if words else next(iter(re.findall(r"^E: (.*)$", text, re.M)), "")
    failed = LOGS_IN_ROOT.sub(f"{run.kept}/", failed)
    raise Refused(f"the build or the package checks in the Debian {facts['release']} root failed"
                  + (f": {failed}" if failed else ""))


def end_watch(run):
    """The build has ended: its watcher ends too."""
    if run.watch is not None:
        os.close(run.watch)
        run.watch = None


def stop_build(run):
    """The build has 2 s to stop; then it is killed, which leaves nothing
    mounted either: its mounts are in its own namespace."""
    if not run.build or run.build.poll() is not None:
        end_watch(run)
        return
    try:
        os.killpg(run.build.pid, signal.SIGTERM)
        run.build.wait(2)
    except (OSError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(run.build.pid, signal.SIGKILL)
    except OSError:
        pass
    run.build.wait()
    end_watch(run)


def clean_up(run, made):
    stop_build(run)
    if not made:
        keep_logs(run)
    for folder in (run.stage, run.work):
        if folder:
            remove(folder)
    if not made and run.work:
        say(f"make-release: no release was made, and nothing was put into {run.dist}"
            + (f"; the logs are in {run.kept}" if run.kept else ""), sys.stderr)


def make(run):
    """Makes the release; returns when it is in DIR."""
    facts = check_inputs(run)
    temporary = facts["temporary"]
    run.work = Path(tempfile.mkdtemp(prefix="elaborazioni-release.", dir=temporary))
    mark(run.work)
    (run.work / "logs").mkdir()
    (run.work / "tmp").mkdir()
    try:
        run.stage = Path(tempfile.mkdtemp(prefix=f".{run.dist.name}.new.", dir=run.dist.parent))
    except OSError:
        raise Refused(f"cannot write in {run.dist.parent}, where the release is put together") from None
    mark(run.stage)

    epoch = os.environ["SOURCE_DATE_EPOCH"]
    say(f"SOURCE_DATE_EPOCH={epoch} ({time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(int(epoch)))})")
    archive = source_archive(run, facts)
    commit = f", commit {facts['commit']}" if facts["commit"] else ""
    say(f"-- source: {archive.name}{commit}, {build.sha256(archive)}")
    work_dist = build_in_root(run, facts, archive)

    # Put together beside DIR, then signed and checked there.
    release = run.stage / "release"
    moved = subprocess.run(["mv", "-T", str(work_dist), str(release)], stderr=subprocess.PIPE, text=True)
    if moved.returncode:
        raise Refused(f"the release could not be put together beside {run.dist}: {moved.stderr.strip()}")
    # The signature is not one of the files that must come out the same: it
    # depends on the key and the time, and the rebuild leaves it out.
    fingerprint = facts["fingerprint"]
    if fingerprint:
        if sign(fingerprint, release / "SHA256SUMS", release / "SHA256SUMS.asc").returncode:
            raise Refused("signing SHA256SUMS failed: gpg-agent no longer holds the key's passphrase, though it was "
                          "used every 30 s of the build: its max-cache-ttl (2 hours by default) passed, or the agent "
                          "was stopped")
        say(f"-- SHA256SUMS signed with the OpenPGP key {fingerprint}: SHA256SUMS.asc")
        if (release / "apt/Release").is_file():
            if not apt.sign(release, fingerprint):
                raise Refused("signing the apt repository's Release failed")
            say("-- the apt repository signed with it: apt/InRelease, apt/Release.gpg")
        if any(release.glob("*.rpm")):
            if not rpms.repository(release, fingerprint, os.environ["SOURCE_DATE_EPOCH"]):
                raise Refused("signing the dnf repository's packages or its index failed")
            say("-- the dnf repository signed with it: rpm/, its .rpms and repodata/repomd.xml.asc")
    elif not run.rebuild:
        say("-- the release is unsigned: no OpenPGP key was given (--sign-with KEY); so it has no apt or dnf "
            "repository either, which apt and dnf would refuse")

    # Into place by one rename on the same file system, which takes the
    # place of an empty DIR and of nothing else.
    try:
        os.rename(release, run.dist)
    except OSError as error:
        still = "it is no longer empty" if run.dist.is_dir() and any(run.dist.iterdir()) else error.strerror
        raise Refused(f"could not rename the release into {run.dist}: {still}") from None
    return facts


def report(run):
    """What the release holds, and what ran on it."""
    say("")
    say("Rebuilt, to be compared:" if run.rebuild else f"Made in {run.dist}:")
    for path in sorted(p for p in run.dist.rglob("*") if p.is_file() and not p.name.endswith(".sha256")):
        say(f"  {path.relative_to(run.dist).as_posix():<56} {path.stat().st_size:>10} bytes")
    say("Suites run:")
    for record in run.dist.glob("*.buildinfo"):
        for line in build.record_fields(record).get("Tests", []):
            say(f"  {line}")
    say(f"Package checks: {'passed' if run.check else 'none (--no-check)'}")


def main(run):
    """Runs make() as a command: messages, signals and the way out."""
    made = False
    interrupted = []

    def on_signal(number, frame):
        interrupted.append(number)
        raise KeyboardInterrupt

    names = {signal.SIGINT: "INT", signal.SIGTERM: "TERM", signal.SIGHUP: "HUP", signal.SIGPIPE: "PIPE"}
    before = {number: signal.getsignal(number) for number in names}
    for number in names:
        signal.signal(number, on_signal)
    try:
        make(run)
        made = True
    except Refused as refusal:
        say(f"make-release: {refusal}", sys.stderr)
        status = refusal.status
    except KeyboardInterrupt:
        for number in names:
            signal.signal(number, signal.SIG_IGN)
        number = interrupted[0] if interrupted else signal.SIGINT
        say(f"make-release: interrupted by SIG{names[number]}; stopping and cleaning up", sys.stderr)
        status = 128 + number
    finally:
        for number in names:
            signal.signal(number, signal.SIG_IGN)
        clean_up(run, made)
        for number, handler in before.items():
            signal.signal(number, handler)
    if not made:
        return status
    report(run)
    return 0
