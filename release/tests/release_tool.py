"""python3 -m release make and rebuild, as HACKING runs them from the source
folder, where they must refuse or survive: a folder of the user's, bad
options and dates, an unwritable parent, keys that cannot sign,
uncommitted changes (staged, or hidden from git status), a checkout git
will not read, what a killed run left; with a stand-in for the root
(fake_mmdebstrap.py) a failed build, a full disk, files put
into DIR meanwhile, untracked files and local git state that git archive
would follow, and folders the rebuild must judge; then SIGTERM, SIGINT,
SIGHUP and SIGKILL while a real root is being made, to it, to mmdebstrap
alone and to the rebuild. Nothing of the user's may change, and nothing of
the tool's may stay behind.

  python3 -m pytest release/tests/release_tool.py

It runs as root, as CI does: it mounts a read-only parent and small file
systems, binds a folder onto another and makes roots.
"""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from release.manifest import SOURCE_DIR, project_version

VERSION = project_version()
MARK = ".made-by-make-release"
# What the checks mounted, unmounted at the end.
MOUNTED = []


def test_a_signed_release_needs_rpmsign(work, keyring):
    """Its dnf repository is signed at the end: refused before the build."""
    key = new_key(keyring, "signer", "--passphrase", "")
    env = environment(work, GNUPGHOME=keyring, PATH=without(work, "rpmsign"))
    refused(work, 1, "needs rpmsign (Debian: rpm)", work / "release", make("--sign-with", key, work / "release"), env)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.fail("the release tool's checks mount file systems and make roots: run them as root")
    folder = tmp_path_factory.mktemp("release-tool")
    (folder / "tmp").mkdir()
    (folder / "release").mkdir()
    fake = folder / "fake-bin"
    fake.mkdir()
    (fake / "mmdebstrap").symlink_to(SOURCE_DIR / "release/tests/fake_mmdebstrap.py")
    yield folder
    for point in reversed(MOUNTED):
        subprocess.run(["umount", "-l", point], check=False)
    # A build that a failed case left running.
    for session in sessions(folder / "tmp"):
        try:
            os.killpg(session, signal.SIGKILL)
        except ProcessLookupError:
            pass


def mount(*arguments):
    subprocess.run(["mount", *arguments], check=True)
    MOUNTED.append(arguments[-1])


def environment(work, **changes):
    """The runs' environment: their own TMPDIR, which must be as empty
    afterwards as before, and CHANGES (None removes a variable)."""
    env = {**os.environ, "TMPDIR": str(work / "tmp")}
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


def faked(work, **changes):
    return environment(work, PATH=f"{work / 'fake-bin'}:{os.environ['PATH']}", **changes)


def make(*arguments):
    return ["python3", "-m", "release", "make", *map(str, arguments)]


def rebuild(*arguments):
    return ["python3", "-m", "release", "rebuild", *map(str, arguments)]


def run(command, env, cwd=SOURCE_DIR, timeout=60):
    """The command's status and output; one that goes on is killed."""
    try:
        result = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired as error:
        output = error.stdout or b""
        return -signal.SIGKILL, (output if isinstance(output, str) else output.decode(errors="replace")) \
            + "\n(killed after a timeout)"
    return result.returncode, result.stdout


def state(folder):
    """Every path under FOLDER with its type and the checksum of its data."""
    found = []
    for path in sorted(Path(folder).rglob("*")):
        kind = "l" if path.is_symlink() else "d" if path.is_dir() else "f" if path.is_file() else "o"
        data = hashlib.sha256(path.read_bytes()).hexdigest() if kind == "f" else ""
        found.append((kind, str(path.relative_to(folder)), data))
    return found


def mounts(tmpdir):
    """Every mount under TMPDIR that any process sees, in any mount
    namespace."""
    points = set()
    for info in Path("/proc").glob("[0-9]*/mountinfo"):
        try:
            text = info.read_text()
        except OSError:
            continue
        points |= {line.split(" ")[4] for line in text.splitlines() if f"{tmpdir}/" in line.split(" ")[4]}
    return sorted(points)


def root_mounted(tmpdir):
    return any(re.search(r"/mmdebstrap\.[^/]*/proc$", point) for point in mounts(tmpdir))


def process_stat(pid):
    """The fields of /proc/PID/stat after the command's name, or None."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split(" ")


def has_tmpdir(pid, tmpdir):
    try:
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return False
    return any(entry.startswith(f"TMPDIR={tmpdir}".encode()) for entry in environ)


def builders(tmpdir):
    """The mmdebstrap processes with a TMPDIR in this check's, as (session,
    pid): the build's session of its own, and mmdebstrap in it."""
    found = []
    for comm in Path("/proc").glob("[0-9]*/comm"):
        try:
            if comm.read_text().strip() != "mmdebstrap":
                continue
        except OSError:
            continue
        pid = int(comm.parent.name)
        fields = process_stat(pid)
        if fields and has_tmpdir(pid, f"{tmpdir}/"):
            found.append((int(fields[3]), pid))
    return found


def sessions(tmpdir):
    return sorted({session for session, _ in builders(tmpdir)})


def in_session(session):
    """Every process of the session, one that is still exiting too, but not
    a zombie, which has ended and waits for its parent or for an init that
    reaps (a container's may not)."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        fields = process_stat(stat.parent.name)
        if fields and fields[0] not in ("Z", "X") and int(fields[3]) == session:
            found.append(stat.parent.name)
    return found


def leftovers(work, session=None):
    """What the runs left in their TMPDIR but kept logs, every mount there,
    any folder they put a release together in, and any process of the build
    session seen."""
    tmpdir = work / "tmp"
    left = [str(path) for path in tmpdir.iterdir() if not path.name.startswith("elaborazioni-release-logs.")]
    left += [f"mounted: {point}" for point in mounts(tmpdir)]
    left += [str(path) for path in work.glob(".*.new.*")]
    if session:
        left += [f"running: {pid}" for pid in in_session(session)]
    return left


def refused(work, want, message, folder, command, env, cwd=SOURCE_DIR):
    """The command stops with status WANT before it starts a root, says
    MESSAGE, and leaves FOLDER as it was and nothing of its own."""
    before = state(folder)
    status, output = run(command, env, cwd)
    last = "\n".join(output.strip().split("\n")[-3:])
    assert status == want, f"status {status}, not {want}: {last}"
    assert message in output, f"does not say '{message}': {last}"
    assert "== the release in a new Debian" not in output, "refused only after the root was begun"
    assert state(folder) == before, f"{folder} changed"
    assert not leftovers(work)


def user_folder(work):
    folder = work / "userfolder"
    (folder / "photos").mkdir(parents=True, exist_ok=True)
    (folder / "thesis.txt").write_text("thesis\n")
    (folder / "photos/1.jpg").write_text("jpeg\n")
    subprocess.run("sha256sum thesis.txt >SHA256SUMS", shell=True, cwd=folder, check=True)
    return folder


def dot_files(work):
    folder = work / "dot-files"
    folder.mkdir(exist_ok=True)
    (folder / ".config").write_text("[core]\n")
    return folder


def without(work, name):
    """A PATH with every command but NAME."""
    folder = work / f"no-{name}"
    folder.mkdir(exist_ok=True)
    for command in [*Path("/usr/bin").iterdir(), *Path("/bin").iterdir()]:
        link = folder / command.name
        if command.name != name and not link.is_symlink():
            link.symlink_to(command)
    return folder


def read_only(work):
    folder = work / "read-only"
    if not folder.is_dir():
        folder.mkdir()
        mount("-t", "tmpfs", "-o", "ro", "tmpfs", folder)
    return folder


def bound(work):
    """A folder of the same file system bound onto DIR: the release could
    not be renamed onto it at the end."""
    folder = work / "bound"
    folder.mkdir()
    (work / "bound-source").mkdir()
    mount("--bind", work / "bound-source", folder)
    return folder


def a_file(work):
    (work / "a-file").write_text("file\n")
    return work / "a-file"


# name | status | what it must say | DIR, where not an empty one | the
# command's arguments | its environment's changes
REFUSALS = [
    ("user-folder", 1, "is not empty", user_folder, lambda work, dir_: [dir_], lambda work: {}),
    ("dot-files", 1, "is not empty", dot_files, lambda work, dir_: [dir_], lambda work: {}),
    ("no-mountpoint", 1, "needs mountpoint", None, lambda work, dir_: [dir_],
     lambda work: {"PATH": without(work, "mountpoint")}),
    ("option-after-folder", 2, "unrecognized arguments: --bogus", None,
     lambda work, dir_: [dir_, "--sign-with", "no-such-key", "--bogus"], lambda work: {}),
    ("no-value", 2, "argument --sign-with: expected one argument", None, lambda work, dir_: [dir_, "--sign-with"],
     lambda work: {}),
    ("value-an-option", 2, "argument --target: expected one argument", None,
     lambda work, dir_: ["--target", "--no-check", dir_], lambda work: {}),
    ("two-folders", 2, "name one folder, not 2", None, lambda work, dir_: [dir_, work / "other"], lambda work: {}),
    *[(f"epoch-{epoch}", 2, "SOURCE_DATE_EPOCH must be a whole number", None, lambda work, dir_: [dir_],
       lambda work, epoch=epoch: {"SOURCE_DATE_EPOCH": epoch})
      for epoch in ("garbage", "1.5", "-100", "100000000000000", "0", "0315532800")],
    ("epoch-later-than-now", 2, "is later than now", None, lambda work, dir_: [dir_],
     lambda work: {"SOURCE_DATE_EPOCH": "4000000000"}),
    ("address-not-a-folder", 2, "the address must be an http:// or https:// URL of a folder", None,
     lambda work, dir_: ["--address", "https://example.org/elaborazioni", dir_], lambda work: {}),
    ("parent-a-file", 1, "is not a folder", None, lambda work, dir_: [a_file(work) / "dist"], lambda work: {}),
    ("parent-read-only", 1, "cannot write in", None, lambda work, dir_: [read_only(work) / "dist"],
     lambda work: {}),
    ("tmpdir-read-only", 1, "is not a folder this can write in", None, lambda work, dir_: [dir_],
     lambda work: {"TMPDIR": read_only(work)}),
    ("mount-point", 1, "is a mount point", bound, lambda work, dir_: [dir_], lambda work: {}),
]


@pytest.mark.parametrize("name, want, message, folder, arguments, changes", REFUSALS,
                         ids=[row[0] for row in REFUSALS])
def test_refuses(name, want, message, folder, arguments, changes, work):
    dir_ = folder(work) if folder else work / "release"
    refused(work, want, message, dir_, make(*arguments(work, dir_)), environment(work, **changes(work)))


def new_key(home, name, *options):
    """A new signing key in the keyring HOME; its fingerprint."""
    subprocess.run(["gpg", "--batch", *options, "--quick-gen-key", f"{name} <{name}@example.invalid>", "ed25519",
                    "sign", "1d"], env={**os.environ, "GNUPGHOME": str(home)}, capture_output=True, check=True)
    listed = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", f"{name}@example.invalid"],
                            env={**os.environ, "GNUPGHOME": str(home)}, capture_output=True, text=True,
                            check=True).stdout
    return re.search(r"^fpr:+([0-9A-F]+):", listed, re.M)[1]


@pytest.fixture
def keyring(work, tmp_path):
    home = tmp_path / "gnupg"
    home.mkdir(mode=0o700)
    yield home
    subprocess.run(["gpgconf", "--kill", "all"], env={**os.environ, "GNUPGHOME": str(home)}, check=False)


def test_refuses_keys_that_cannot_sign(work, keyring):
    """A key with a passphrase nobody unlocked, a revoked and an expired
    key: refused before the build, each for what it is, with no word of a
    passphrase for the last two."""
    env = environment(work, GNUPGHOME=keyring)
    locked = new_key(keyring, "locked", "--pinentry-mode", "loopback", "--passphrase", "secret")
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, check=True)
    refused(work, 1, "gpg-agent", work / "release", make("--sign-with", locked, work / "release"), env)
    revoked = new_key(keyring, "revoked", "--passphrase", "")
    certificate = (keyring / f"openpgp-revocs.d/{revoked}.rev").read_text().replace(":-----BEGIN", "-----BEGIN")
    subprocess.run(["gpg", "--batch", "--import"], input=certificate, text=True, env=env, capture_output=True,
                   check=True)
    expired = new_key(keyring, "expired", "--passphrase", "")
    subprocess.run(["gpg", "--batch", "--quick-set-expire", expired, "seconds=1"], env=env, capture_output=True,
                   check=True)
    time.sleep(2)
    for fingerprint, message in ((revoked, "is revoked"), (expired, "has expired")):
        command = make("--sign-with", fingerprint, work / "release")
        refused(work, 1, message, work / "release", command, env)
        assert "passphrase" not in run(command, env)[1]


@pytest.fixture(scope="module")
def clone(work):
    folder = work / "clone"
    subprocess.run(["git", "clone", "--quiet", SOURCE_DIR, folder], check=True)
    return folder


def git(clone, *arguments, **options):
    return subprocess.run(["git", "-C", clone, *arguments], check=True, **options)


def test_refuses_what_the_commit_does_not_hold(work, clone):
    """Uncommitted changes, staged or not, and an edit hidden from git
    status, would run without being in the archive or the record."""
    env = environment(work)
    hook = clone / "release/hook.py"
    try:
        with open(hook, "a") as file:
            file.write("# changed\n")
        refused(work, 1, "uncommitted changes", work / "release", make(work / "release"), env, clone)
        git(clone, "add", "release/hook.py")
        refused(work, 1, "uncommitted changes", work / "release", make(work / "release"), env, clone)
        git(clone, "reset", "--quiet", "--hard")
        with open(hook, "a") as file:
            file.write("# changed\n")
        git(clone, "update-index", "--assume-unchanged", "release/hook.py")
        refused(work, 1, "uncommitted changes", work / "release", make(work / "release"), env, clone)
    finally:
        git(clone, "update-index", "--no-assume-unchanged", "release/hook.py")
        git(clone, "checkout", "--quiet", "--", "release/hook.py")


def test_refuses_a_checkout_git_will_not_read(work, clone):
    """A checkout of another user's is not a commit git vouches for."""
    other = work / "not-mine"
    shutil.copytree(clone, other, symlinks=True)
    subprocess.run(["chown", "-R", "nobody", other], check=True)
    refused(work, 1, "not a git checkout that git will read", work / "release", make(work / "release"),
            environment(work, GIT_CONFIG_GLOBAL=None, HOME=work), other)


def test_what_a_killed_run_left_goes(work):
    """A work folder and a stage, each marked by a process that is gone,
    are removed by the next run; a folder a live run marked stays."""
    gone = subprocess.Popen(["true"])
    gone.wait()
    stale = work / "tmp/elaborazioni-release.stale"
    (stale / "tmp/mmdebstrap.root/proc").mkdir(parents=True)
    (stale / MARK).write_text(f"{gone.pid} 1\n")
    moved = work / ".release.new.stale"
    (moved / "release").mkdir(parents=True)
    (moved / MARK).write_text(f"{gone.pid} 1\n")
    _, output = run(make(work / "release"), environment(work, SOURCE_DATE_EPOCH="garbage"))
    assert f"removed {stale}, which an earlier run left" in output
    assert f"removed {moved}, which an earlier run left" in output
    assert not leftovers(work)
    live = work / "tmp/elaborazioni-release.live"
    live.mkdir()
    (live / MARK).write_text(f"{os.getpid()} {process_stat(os.getpid())[19]}\n")
    run(make(work / "release"), environment(work, SOURCE_DATE_EPOCH="garbage"))
    assert live.is_dir(), "a running make's work folder was removed"
    shutil.rmtree(live)


def test_a_failure_in_the_root_leaves_dir_as_it_was(work):
    """A failed build, check or download in the root leaves DIR as it was,
    and the message names the root's first error."""
    release = work / "release"
    before = state(release)
    status, output = run(make(release), faked(work, FAKE_FAIL="Failed to fetch libc6_2.41_armel.deb  404  Not Found"))
    assert status != 0, "a release whose checks failed in the root was made"
    assert state(release) == before
    assert "no release was made" in output
    assert "root failed: Failed to fetch libc6_2.41_armel.deb  404  Not Found" in output
    assert not leftovers(work)


def test_a_release_that_does_not_fit_leaves_dir_as_it_was(work):
    small = work / "small"
    small.mkdir()
    mount("-t", "tmpfs", "-o", "size=4m", "tmpfs", small)
    (small / "dist").mkdir()
    status, output = run(make("--no-check", small / "dist"), faked(work, FAKE_RELEASE_MEGABYTES=8))
    assert status != 0, "a release that does not fit was made"
    assert [path.name for path in small.iterdir()] == ["dist"] and not list((small / "dist").iterdir())
    assert "No space left" in output
    assert not leftovers(work)


def test_a_full_tmpdir_is_named(work):
    small = work / "small-tmp"
    small.mkdir()
    mount("-t", "tmpfs", "-o", "size=16m", "tmpfs", small)
    status, output = run(make("--no-check", work / "release"), faked(work, TMPDIR=small, FAKE_FILL_TMPDIR=1))
    assert status != 0, "a release whose TMPDIR filled was made"
    assert f"TMPDIR ({small}) ran out of space" in output
    assert not list(small.iterdir())


def test_a_file_put_into_dir_meanwhile_stays(work):
    release = work / "release"
    status, output = run(make("--no-check", release), faked(work, FAKE_PUT_INTO=release))
    assert status != 0, "a release was made over a file put into DIR meanwhile"
    assert [path.name for path in release.iterdir()] == ["notes.txt"]
    assert (release / "notes.txt").read_text() == "note\n"
    assert "it is no longer empty" in output
    assert not leftovers(work)
    (release / "notes.txt").unlink()


@pytest.fixture(scope="module")
def made(work, clone):
    """A whole stand-in release, made from the clone with an untracked file
    and local git state that git archive would follow: a replaced blob, an
    attribute that would leave a file out, end-of-line conversion."""
    (clone / ".env.local").write_text("SECRET=1\n")
    licence = git(clone, "rev-parse", "HEAD:LICENSE", capture_output=True, text=True).stdout.strip()
    changed = git(clone, "hash-object", "-w", "--stdin", input="changed\n", capture_output=True,
                  text=True).stdout.strip()
    git(clone, "replace", licence, changed)
    (clone / ".git/info/attributes").write_text("README.md export-ignore\n")
    git(clone, "config", "core.autocrlf", "true")
    release = work / "made"
    release.mkdir()
    try:
        status, output = run(make("--no-check", release), faked(work), clone)
    finally:
        git(clone, "replace", "-d", licence, capture_output=True)
        (clone / ".git/info/attributes").unlink()
        git(clone, "config", "--unset", "core.autocrlf")
        (clone / ".env.local").unlink()
    assert status == 0, f"the stand-in release was not made: {output[-500:]}"
    return release, output


def test_a_whole_release_holds_the_commit(work, clone, made):
    release, output = made
    assert (release / f"elaborazioni_{VERSION}_amd64.deb").is_file()
    subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=release, check=True)
    archived = work / "archived"
    archived.mkdir()
    subprocess.run(["tar", "-xzf", release / f"elaborazioni-{VERSION}.tar.gz", "-C", archived], check=True)
    tree = archived / f"elaborazioni-{VERSION}"
    files = sorted(path.relative_to(tree).as_posix() for path in tree.rglob("*") if not path.is_dir())
    listed = sorted(git(clone, "ls-tree", "-r", "--name-only", "HEAD", capture_output=True,
                        text=True).stdout.split("\n")[:-1])
    assert files == listed, "the source archive holds other files than the commit"
    for path in listed:
        blob = git(clone, "--no-replace-objects", "cat-file", "blob", f"HEAD:{path}", capture_output=True).stdout
        assert (tree / path).read_bytes() == blob, f"the source archive's {path} is not the commit's"
    assert "Package checks: none (--no-check)" in output.split("\n")
    assert not leftovers(work)


def test_a_passphrase_typed_once_signs_a_long_build(work, keyring):
    """gpg-agent keeps a typed passphrase 40 s after its last use; a build
    of 50 s is signed all the same."""
    (keyring / "gpg-agent.conf").write_text("default-cache-ttl 40\n")
    env = faked(work, GNUPGHOME=keyring, FAKE_SECONDS=50)
    typed = new_key(keyring, "typed", "--pinentry-mode", "loopback", "--passphrase", "secret")
    subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "secret", "--local-user", typed,
                    "--sign"], input=b"typed\n", env=env, capture_output=True, check=True)
    release = work / "typed"
    release.mkdir()
    status, output = run(make("--no-check", "--sign-with", typed, release), env, timeout=180)
    assert status == 0, output[-500:]
    subprocess.run(["gpg", "--batch", "--verify", release / "SHA256SUMS.asc", release / "SHA256SUMS"], env=env,
                   capture_output=True, check=True)
    shutil.rmtree(release)


def resize(folder):
    """The record says the .deb has 7 bytes, and its checksums follow."""
    record = next(folder.glob("*.buildinfo"))
    deb = f"elaborazioni_{VERSION}_amd64.deb"
    record.write_text(re.sub(rf"^( [0-9a-f]{{64}}) [0-9]+ ({re.escape(deb)})$", r"\1 7 \2", record.read_text(),
                             flags=re.M))
    digest = hashlib.sha256(record.read_bytes()).hexdigest()
    (folder / f"{record.name}.sha256").write_text(f"{digest}  {record.name}\n")
    sums = folder / "SHA256SUMS"
    sums.write_text(re.sub(rf"^[0-9a-f]{{64}}  {re.escape(record.name)}$", f"{digest}  {record.name}",
                           sums.read_text(), flags=re.M))


DEB, ARCHIVE = f"elaborazioni_{VERSION}_amd64.deb", f"elaborazioni-{VERSION}.tar.gz"
# name | what the rebuild must say, or "" where it takes the folder | the change
FOLDERS = [
    ("crlf", "", "sed -i 's/$/\\r/' SHA256SUMS"),
    ("binary-mode", "", "sed -i 's/  / */' SHA256SUMS"),
    ("doubled-spaces", "which SHA256SUMS lists, is not in the folder", "sed -i 's/  /   /' SHA256SUMS"),
    ("other-file", f"{DEB}.sha256 does not hold", f"sha256sum {ARCHIVE} >{DEB}.sha256"),
    ("two-lines", f"{DEB}.sha256 does not hold", f"sha256sum {ARCHIVE} >>{DEB}.sha256"),
    ("no-sha256", f"{DEB} has no {DEB}.sha256", f"rm {DEB}.sha256"),
    ("sha256-link", f"{DEB}.sha256 is in the folder, but is not a plain file",
     f"mv {DEB}.sha256 real.sha && ln -s real.sha {DEB}.sha256"),
    ("link", "extra.deb is in the folder, but is not a plain file", f"ln -s {DEB} extra.deb"),
    ("fifo", "pipe is in the folder, but is not a plain file", "mkfifo pipe"),
    ("listed-fifo", f"{DEB} is not a plain file", f"rm {DEB} && mkfifo {DEB}"),
    ("empty-folder", "empty/ is a folder that SHA256SUMS lists nothing in", "mkdir empty"),
    ("size", "another size", resize),
]


@pytest.mark.parametrize("name, message, change", FOLDERS, ids=[row[0] for row in FOLDERS])
def test_the_rebuild_judges_a_folder(name, message, change, work, made, tmp_path):
    """As sha256sum -c and README's per-file lines judge it: refused with
    MESSAGE before anything is rebuilt, or taken."""
    copy = tmp_path / name
    shutil.copytree(made[0], copy, symlinks=True)
    if callable(change):
        change(copy)
    else:
        subprocess.run(change, shell=True, cwd=copy, check=True)
    _, output = run(rebuild(copy), faked(work))
    if message:
        assert "nothing was rebuilt" in output and message in output, output[-500:]
    else:
        assert "every file matches SHA256SUMS and the record" in output, output[-500:]


def stopped(process, seconds):
    """True once PROCESS ends, within SECONDS."""
    try:
        process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


# signal | to whom: the run, the whole group through a pipe, mmdebstrap
# alone, or the rebuild
SIGNALS = [("TERM", "run"), ("INT", "run"), ("HUP", "run"), ("KILL", "run"), ("TERM", "pipe"), ("KILL", "alone"),
           ("KILL", "rebuild")]


@pytest.mark.parametrize("name, whom", SIGNALS, ids=[f"{name}-{whom}" for name, whom in SIGNALS])
def test_a_signal_stops_it_within_30_s(name, whom, work, made):
    """A run into the empty DIR, with a real root of the smallest size
    (FAKE_ROOT), stopped by the signal once that root has mounts: it ends
    within 30 s (after SIGKILL, the next run cleans up), says so, and leaves
    nothing. Through a pipe, the signal goes to the whole group, as in a
    terminal or CI: what reads the output dies with it."""
    number = getattr(signal, f"SIG{name}")
    release = work / "release"
    # Every signal as a terminal gives it, not ignored as in a background
    # job of a script.
    command = rebuild(made[0]) if whom == "rebuild" else make("--no-check", release)
    command = ["env", "--default-signal", *command]
    before = state(release)
    log = work / f"interrupt-{name}-{whom}.log"
    env = faked(work, FAKE_ROOT=1)
    # In a process group of its own, as a job, which its first process leads.
    with open(log, "w") as output:
        if whom == "pipe":
            process = subprocess.Popen(command, cwd=SOURCE_DIR, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, process_group=0)
            reader = subprocess.Popen(["env", "--default-signal", "cat"], stdin=process.stdout, stdout=output,
                                      process_group=process.pid)
            process.stdout.close()
        else:
            process = subprocess.Popen(command, cwd=SOURCE_DIR, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, process_group=0)
    try:
        tmpdir = work / "tmp"
        assert wait_for(lambda: root_mounted(tmpdir) or process.poll() is not None, 300) and root_mounted(tmpdir), \
            f"no root was mounted within 300 s, or before the run ended: {log.read_text()[-500:]}"
        found = builders(tmpdir)
        assert found, "no mmdebstrap is seen building"
        session, builder = found[0]
        start = time.monotonic()
        if whom == "pipe":
            os.killpg(process.pid, number)
        elif whom == "alone":
            os.kill(builder, number)
        else:
            process.send_signal(number)
        assert stopped(process, 30), f"still running after 30 s: {log.read_text()[-300:]}"
        if whom == "pipe":
            reader.wait(timeout=30)
        # The build's processes are gone once the kernel has taken down
        # their namespaces, which under load takes a moment.
        wait_for(lambda: not in_session(session), 30)
        text = log.read_text()
        if whom == "pipe":
            # The log is cut where its reader died; the run still cleans up.
            wait_for(lambda: not leftovers(work), 30)
        elif whom == "alone":
            assert "no release was made" in text and process.returncode != 0, text[-500:]
        elif name == "KILL":
            # What the rebuild started stops by itself, cleaning up as it
            # goes.
            if whom == "rebuild":
                wait_for(lambda: not sessions(tmpdir), 30)
            _, after = run(make(release), environment(work, SOURCE_DATE_EPOCH="garbage"))
            assert "which an earlier run left" in after, f"after SIGKILL, the next run did not clean up: {after}"
        else:
            assert f"interrupted by SIG{name}" in text and (process.returncode < 0 or process.returncode > 128), \
                f"status {process.returncode}: {text[-500:]}"
        took = time.monotonic() - start
        assert took <= 30, f"took {took:.0f} s to stop"
        assert state(release) == before, "DIR changed"
        assert not leftovers(work, session)
        print(f"SIG{name} ({whom}): stopped in {took:.1f} s, status {process.returncode}, nothing left")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


# how apt fails | what the build must say | its options
FETCHES = [("fail", "fetch sources failed", ["--allow-missing-sources"]),
           ("no-source", "the release would lack its complete source", [])]


@pytest.mark.parametrize("how, message, options", FETCHES, ids=[row[0] for row in FETCHES])
def test_the_build_stops_where_a_source_cannot_be_fetched(how, message, options, tmp_path):
    """The release's build, run here with fake_apt_get.py as apt-get: a
    failed command stops it, even one that --allow-missing-sources would
    forgive if the mirror only lacked the file; without that option, a
    mirror without Debian's source of a C library that a program carries
    stops it."""
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin/apt-get").symlink_to(SOURCE_DIR / "release/tests/fake_apt_get.py")
    archive = tmp_path / f"elaborazioni-{VERSION}.tar.gz"
    archive.touch()
    env = {**os.environ, "FAKE_APT": how, "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}", "SOURCE_DATE_EPOCH": "1"}
    status, output = run(["python3", "-m", "release", "build", "--target", "amd64", *options, "--source", archive,
                          tmp_path / "dist"], env, timeout=1800)
    assert status != 0, "the build went on"
    assert message in output, output[-500:]
