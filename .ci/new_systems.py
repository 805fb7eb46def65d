#!/usr/bin/python3
"""README's steps as a new user meets them, on new Debian systems that
mmdebstrap makes, side by side, one for each SUITE (or SUITE:ARCH) named,
each thrown away afterwards. The user is not root, has sudo, and types
what README says, in a login's environment.

  .ci/new_systems.py readme-setup RELEASE_DIR SUITE...
  .ci/new_systems.py apt-repository RELEASE_DIR KEYS SUITE:ARCH...
  .ci/new_systems.py dnf-repository RELEASE_DIR KEYS SUITE:ARCH...
  .ci/new_systems.py piuparts RELEASE_DIR SUITE:ARCH...
  .ci/new_systems.py container RELEASE_DIR ARCH...

readme-setup: with the release's source archive and its checksum in the
home folder (no git), and no recommended packages, the transcripts of
README's Set-up section in order; then README's Node.js command on the
release's web ZIP, with that Debian's Node.js.

apt-repository: the signed release's apt repository served at the address
its record names, whose host each root's hosts file gives a loopback
address of the root's own, README's apt transcripts (adding the repository,
installing, running the program; with a newer version published the same
way, upgrading; removing it all). Between them, apt as root must refuse a
changed package, a changed Release, one signed by another key and an
unsigned one, each with apt's own error, and take the release as it is. A
foreign ARCH runs under qemu-user. KEYS is the release's public key; gpg
must hold its secret key, which signs the newer version.

dnf-repository: the same for the signed release's dnf repository, on a
new system with Debian's dnf, whose rpm database is empty: README's dnf
transcripts (adding the repository and installing, upgrading, removing it
all), and between them dnf's refusals of a changed package and of an index
signed by another key.

piuparts: Debian's piuparts on each .deb of the release, in a SUITE root of
its architecture, with an earlier version in an apt repository of the
root's: it installs and purges the package, installs the earlier one,
upgrades it to the package and purges it, and fails on any file left
behind. A copy of the amd64 .deb whose postinst leaves a file must fail it.

container: the release's OCI archive, loaded with README's podman command
(another ARCH's image pulled from it, and run under qemu-user), run piped,
with no stdin, and read-only with no capabilities: each writes the two
lines and exits with 0; and on a terminal, as README has it, where it
waits until Enter. podman keeps its images in the run's own folder.

It runs as root, in a mount and a process namespace of its own, so that no
root, mount, server or binfmt registration outlives the run, or, after a
SIGKILL, the next one.
"""

import contextlib
import json
import os
import pty
import random
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE_DIR))
from release import build, manifest, mirrors, readme, rpms  # noqa: E402
from release.packages import change_byte  # noqa: E402

SELF = Path(__file__).resolve()
EXPECTED = (SOURCE_DIR / "tests/expected/output.txt").read_bytes()
BINFMT = Path("/proc/sys/fs/binfmt_misc")


def die(message):
    sys.exit(f"new-systems: {message}")


def release_tool(*arguments, env=None, **options):
    """python3 -m release of this tree, in ENV (by default this one)."""
    return subprocess.run(["/usr/bin/python3", "-P", "-m", "release", *map(str, arguments)], cwd=SOURCE_DIR,
                          env={**(env or os.environ), "PYTHONPATH": str(SOURCE_DIR)}, **options)


# A namespace of the run's own.

def run_id(pid):
    """The process and its start time, which tell it from a later one with
    the same number, or "" where none runs."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return ""
    return f"{pid}-{text[text.rindex(')') + 2:].split(' ')[19]}"


def gone(run):
    return run_id(run.split("-")[0]) != run


def binfmt(script, *arguments):
    """SCRIPT run with binfmt_misc mounted, in a mount namespace of this
    moment's: registrations live in the kernel, not in a mount."""
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           f"mountpoint -q {BINFMT} || mount -t binfmt_misc binfmt_misc {BINFMT}; {script}", "_",
                           *arguments], capture_output=True, text=True)


def in_own_namespace(name, arguments):
    """Runs this again in a mount and a process namespace of its own: the
    namespace's first process dies with it, and the kernel kills the rest.
    First removes what runs that are gone left: their marked folders, and
    their binfmt registrations, each named with its run's id."""
    tmp = Path(os.environ.get("TMPDIR", "/tmp"))
    for folder in sorted(tmp.glob(f"elaborazioni-{name}.*")):
        mark = folder / ".run"
        if mark.is_file() and gone(mark.read_text().strip()):
            subprocess.run(["rm", "-rf", "--one-file-system", folder], check=True)
            print(f"removed {folder}, which a run that is gone left")
    for registration in binfmt(f"ls {BINFMT}").stdout.split():
        if "-run-" in registration and gone(registration.split("-run-")[1]):
            binfmt(f'echo -1 >"{BINFMT}/$1"', registration)
            print(f"removed the binfmt registration {registration}, which a run that is gone left")
    work = Path(tempfile.mkdtemp(prefix=f"elaborazioni-{name}.", dir=tmp))
    (work / "tmp").mkdir()
    (work / ".run").write_text(run_id(os.getpid()) + "\n")
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child=KILL",
                          "--mount-proc", sys.executable, SELF, "--in-own-namespace", work, *arguments])


class Roots:
    """New roots made side by side, each in a process group of its own,
    which the way out stops whole."""

    def __init__(self, work):
        self.work = work
        self.made = []

    def make(self, name, suite, options, hook):
        """A root that mmdebstrap makes and throws away, with HOOK run in it."""
        self.start(name, ["mmdebstrap", "--mode=root", "--variant=apt", *options,
                          f"--customize-hook={shlex.join(map(str, [sys.executable, SELF, *hook]))} \"$1\"",
                          suite, "/dev/null", *sources(suite)])

    def start(self, name, command):
        log = self.work / f"{name}.log"
        with open(log, "w") as output:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                       process_group=0, env={**os.environ, "TMPDIR": str(self.work / "tmp")})
        self.made.append((name, process, log, time.monotonic()))

    def wait(self):
        failed = False
        for name, process, log, start in self.made:
            failed |= process.wait() != 0
            print(f"== {name}: {time.monotonic() - start:.0f} s\n{log.read_text()}", flush=True)
        return not failed

    def stop(self):
        for _, process, _, _ in self.made:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for _, process, _, _ in self.made:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def sources(suite):
    try:
        return mirrors.sources(suite)
    except ValueError as error:
        die(f"found no Debian mirror: {error}")


def on_signals():
    def stop(number, _frame):
        sys.exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop)


# The user.

def make_user(root, *files):
    """The user, with FILEs in the home, as downloaded, and what the user
    types: yes to apt's question, then Enter."""
    subprocess.run(["chroot", root, "useradd", "--create-home", "--shell", "/bin/bash", "user"], check=True)
    Path(root, "etc/sudoers.d/user").write_text("user ALL=(ALL:ALL) NOPASSWD: ALL\n")
    with open(Path(root, "etc/hosts"), "a") as hosts:
        hosts.write(f"127.0.1.1 {os.uname().nodename}\n")
    Path(root, "tmp/answer").write_text("y\n")
    for file in files:
        give_user(root, file)


def give_user(root, file):
    """FILE in the user's home, as downloaded."""
    shutil.copy(file, Path(root, "home/user"))
    subprocess.run(["chroot", root, "chown", "user:user", f"/home/user/{Path(file).name}"], check=True)


def as_user(root, folder, command, **options):
    """COMMAND in bash as the user, from FOLDER of the home, with the
    answer on stdin; ELABORAZIONI_ADDRESS, where it is set, is the user's
    too."""
    address = [f"ELABORAZIONI_ADDRESS={os.environ['ELABORAZIONI_ADDRESS']}"] \
        if "ELABORAZIONI_ADDRESS" in os.environ else []
    with open(Path(root, "tmp/answer")) as answer:
        return subprocess.run(["chroot", root, "runuser", "-u", "user", "--", "env", "-i", "HOME=/home/user",
                               "USER=user", "LOGNAME=user", "SHELL=/bin/bash", "PATH=/usr/local/bin:/usr/bin:/bin",
                               "LANG=C.UTF-8", "TERM=dumb", *address, "bash", "-c",
                               f"cd ~/{shlex.quote(folder)} && {command}"], stdin=answer, **options)


def transcripts(places, readme_file, root, folder):
    """README's transcripts of PLACES, each command as the user, from
    FOLDER (the home itself for the download folder)."""
    release_tool("transcripts", "--place", places, readme_file, sys.executable, SELF, "--as-user", root, folder,
                 check=True)


# README's set-up.

def readme_setup(dist, suites, work):
    records = sorted(dist.glob("*.buildinfo"))
    found = re.search(r"^Source-Archive: [0-9a-f]* (.*)$", records[0].read_text(), re.M) if records else None
    archive = dist / found[1] if found else None
    if not archive or not archive.is_file():
        die(f"{dist} holds no source archive that a build record names")
    webs = sorted(dist.glob("*-web.zip"))
    if not webs:
        die(f"{dist} holds no web ZIP")
    roots = Roots(work)
    try:
        for suite in suites:
            roots.make(suite, suite, ["--include=sudo,passwd,nodejs,unzip"],
                       ["--in-root", "readme-setup", archive, webs[0]])
        return roots.wait()
    finally:
        roots.stop()


def readme_setup_in_root(root, archive, web):
    top = Path(archive).name.removesuffix(".tar.gz")
    # A terminal of its own for the user, as a login gives one: the devpts
    # that mmdebstrap mounts gives every terminal to the group tty.
    subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=666,mode=620", "devpts", f"{root}/dev/pts"],
                   check=True)
    try:
        Path(root, "etc/apt/apt.conf.d/99no-recommends").write_text('APT::Install-Recommends "false";\n')
        make_user(root, archive, f"{archive}.sha256")
        # README's Set-up section, as the archive holds it: its transcripts,
        # in the download folder and in the tree unpacked there.
        text = subprocess.run(["tar", "-xzOf", archive, f"{top}/README.md"], capture_output=True, check=True).stdout
        Path(root, "tmp/README.md").write_bytes(text)
        transcripts("download,source", Path(root, "tmp/README.md"), root, top)
        # With what README installs, configure leaves no test out.
        configured = as_user(root, top, "cmake --preset dev", capture_output=True, text=True)
        left_out = [line for line in configured.stdout.splitlines() if line.startswith("-- Not run: ")]
        if configured.returncode or left_out:
            die(f"with README's install line, configure leaves out: {'; '.join(left_out) or configured.stderr}")
        print("   configure leaves no test out", flush=True)
        # README's Node.js command, as its transcript gives it, on the
        # released web ZIP, with this Debian's Node.js.
        unpacked = Path(root, "home/user", top, "README.md").read_text(encoding="utf-8")
        command = next((command for block in readme.blocks(unpacked) for command, _ in block.steps
                        if re.fullmatch(r"sh [^ ]*-web/elaborazioni", command)), None)
        if not command:
            die("README gives no command for the web ZIP's launcher")
        give_user(root, web)
        as_user(root, ".", f"unzip -q {shlex.quote(Path(web).name)}", check=True)
        node = subprocess.run(["chroot", root, "node", "--version"], capture_output=True, text=True).stdout.strip()
        print(f"== {command} (Node.js {node})", flush=True)
        result = as_user(root, ".", f"{command} </dev/null", capture_output=True)
        if result.returncode or result.stdout != EXPECTED or result.stderr:
            die(f"'{command}' did not write the program's two lines alone: status {result.returncode}, "
                f"{result.stdout!r}, {result.stderr!r}")
        print("   (the program's two lines, and nothing on stderr)")
    finally:
        subprocess.run(["umount", f"{root}/dev/pts"], check=False)


# The apt repository.

def served_copy(dist, work, name):
    folder = work / name
    folder.mkdir()
    for deb in dist.glob("*.deb"):
        shutil.copy(deb, folder)
    for index in ("apt", "changelogs"):
        if (dist / index).is_dir():
            shutil.copytree(dist / index, folder / index)
    return folder


def apt_repository(dist, keys, systems, work):
    for tool in ("mmdebstrap", "apt-ftparchive", "gpg", "dpkg-deb"):
        if not shutil.which(tool):
            die(f"needs {tool}")
    if not (dist / "apt/InRelease").is_file() or not (dist / "apt/Release.gpg").is_file():
        die(f"{dist} holds no signed apt repository (apt/InRelease)")
    fingerprint = secret_key(keys)
    work.chmod(0o755)
    shutil.copy(keys, work / "KEYS")
    # The folders to serve: the release's .debs and repository as
    # published, each fault in a copy, and a newer version, published the
    # same way.
    served_copy(dist, work, "release")
    for deb in served_copy(dist, work, "changed-package").glob("*.deb"):
        change_byte(deb)
    changed = served_copy(dist, work, "changed-release")
    for name in ("InRelease", "Release"):
        path = changed / "apt" / name
        path.write_text(re.sub(r"^Label: elaborazioni$", "Label: elaborazioni, changed", path.read_text(), flags=re.M))
    unsigned = served_copy(dist, work, "unsigned")
    (unsigned / "apt/InRelease").unlink()
    (unsigned / "apt/Release.gpg").unlink()
    other = served_copy(dist, work, "other-key")
    env = other_key(work)
    release_tool("apt-repository", "--sign-with", "someone else", other, env=env, check=True)
    subprocess.run(["gpgconf", "--kill", "all"], env=env, check=False)
    # Served where the release says it is: a name that each root's hosts
    # file gives an address of loopback's own.
    address = build.recorded_address(build.release_record(dist))
    if not address:
        die(f"{dist}'s record names no address: make it with --address")
    (work / "ADDRESS").write_text(address + "\n")
    newer_version(dist, work / "newer", fingerprint, address)
    print("-- published for the roots: the release, a newer version, and four folders apt must refuse", flush=True)

    roots = Roots(work)
    try:
        with Emulators(work, [system.split(":")[1] for system in systems]) as emulators:
            for number, system in enumerate(systems):
                suite, arch = system.split(":")
                roots.make(f"Debian {suite} on {arch}", suite,
                           [f"--architectures={arch}", "--include=sudo,passwd", *emulators.options(arch)],
                           ["--in-root", "apt-repository", work, number])
            return roots.wait()
    finally:
        roots.stop()


def secret_key(keys):
    """The fingerprint of KEYS, whose secret key gpg must hold."""
    shown = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", keys], capture_output=True, text=True,
                           check=True).stdout
    fingerprint = re.search(r"^fpr:+([0-9A-F]+):", shown, re.M)[1]
    if subprocess.run(["gpg", "--batch", "--list-secret-keys", fingerprint], capture_output=True).returncode:
        die(f"gpg has no secret key of {keys} to sign the newer version with")
    return fingerprint


def other_key(work):
    """gpg's environment with someone else's key, "someone else"."""
    home = work / "other-gnupg"
    env = {**os.environ, "GNUPGHOME": str(home)}
    if not home.is_dir():
        home.mkdir(mode=0o700)
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "someone else <other@example.invalid>",
                        "ed25519", "sign", "1d"], env=env, capture_output=True, check=True)
    return env


def newer_version(dist, folder, fingerprint, address):
    """Each .deb as it is, but for a newer version, and the repository made
    for ADDRESS and signed by the release tool."""
    version = deb_version(dist)
    head, last = version.rsplit(".", 1)
    other_version(dist, folder, f"{head}.{int(last) + 1}", 86400, address)
    release_tool("apt-repository", "--sign-with", fingerprint, folder, check=True)


def deb_version(dist):
    return subprocess.run(["dpkg-deb", "-f", next(dist.glob("*.deb")), "Version"], capture_output=True, text=True,
                          check=True).stdout.strip()


def other_version(dist, folder, version, later, address=""):
    """In FOLDER, each .deb of DIST as it is but for its VERSION, and the
    repository of them, unsigned, dated LATER seconds after the release,
    for ADDRESS."""
    folder.mkdir()
    (folder / "VERSION").write_text(version + "\n")
    for deb in sorted(dist.glob("*.deb")):
        unpacked = folder / "unpacked"
        subprocess.run(["dpkg-deb", "-R", deb, unpacked], check=True)
        control = unpacked / "DEBIAN/control"
        control.write_text(re.sub(r"^Version: .*$", f"Version: {version}", control.read_text(), flags=re.M))
        arch = subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "-b", unpacked,
                        folder / f"elaborazioni_{version}_{arch}.deb"], stdout=subprocess.DEVNULL, check=True)
        shutil.rmtree(unpacked)
    epoch = int(build.release_record(dist)["Source-Date-Epoch"][0])
    release_tool("apt-repository", *["--address", address] * bool(address), folder,
                 env={**os.environ, "SOURCE_DATE_EPOCH": str(epoch + later)}, check=True)


class Emulators:
    """The foreign architectures named run under qemu-user: the kernel
    starts their programs with a static qemu, which it opens at once (flag
    F), so that it runs in a root too, with the rights of the program it
    runs (C, for sudo). Each qemu is release.json's emulator of the target
    whose .deb the architecture takes. The registrations are this run's
    own, under names of its own; they go when this ends, or, after a
    SIGKILL, with the next run. binfmt_misc is mounted in this run's own
    mount namespace."""

    def __init__(self, work, arches):
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        # An x86-64 kernel runs 32-bit x86 programs itself.
        self.foreign = {arch for arch in arches if arch != native and (native, arch) != ("amd64", "i386")}
        facts = manifest.Manifest(SOURCE_DIR, "")
        self.emulators = set()
        for arch in self.foreign:
            found = [target["emulator"] for target in facts.targets if arch in target.get("deb_runs_on", {})]
            if not found:
                die(f"release.json publishes no .deb for {arch}, whose emulator it would name")
            self.emulators.add(found[0])
        self.work = work
        self.registered = []

    def __enter__(self):
        if not self.emulators:
            return self
        if subprocess.run(["mountpoint", "-q", BINFMT]).returncode:
            subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT], check=True)
        download = subprocess.run(["apt-get", "download", "-q", "qemu-user-static"], cwd=self.work,
                                  capture_output=True, text=True)
        if download.returncode:
            die(f"could not download qemu-user-static: {download.stderr[-500:]}")
        subprocess.run(["dpkg-deb", "-x", next(self.work.glob("qemu-user-static_*.deb")), self.work / "qemu"],
                       check=True)
        run = (self.work / ".run").read_text().strip()
        for emulator in sorted(self.emulators):
            try:
                description = Path(f"/usr/lib/binfmt.d/qemu-{emulator}.conf").read_text().strip().split(":")
            except OSError:
                die(f"no binfmt description of qemu-{emulator} (Debian: qemu-user-binfmt)")
            name = f"elaborazioni-{emulator}-run-{run}"
            (BINFMT / "register").write_text(f":{name}:M::{description[4]}:{description[5]}:"
                                             f"{self.work}/qemu/usr/bin/qemu-{emulator}-static:OCF")
            self.registered.append(BINFMT / name)
        return self

    def __exit__(self, *_):
        for registration in self.registered:
            if registration.exists():
                registration.write_text("-1")

    def options(self, arch):
        """mmdebstrap's: its own check for qemu looks for Debian's
        registrations, not these."""
        return ["--skip=check/qemu"] if arch in self.foreign else []


# The container image.

def container(dist, arches, work):
    if not shutil.which("podman"):
        die("needs podman")
    images = sorted(dist.glob("*-oci.tar"))
    if len(images) != 1:
        die(f"{dist} holds no one OCI archive (*-oci.tar)")
    image = images[0]
    lines = readme.marked_block((SOURCE_DIR / "README.md").read_text(encoding="utf-8"), "podman")
    load = next((line for line in lines if line.startswith("podman load -i ")), None)
    run = next((line for line in lines if line.startswith("podman run ")), None)
    if not load or not run:
        die("README gives no 'podman load -i' and 'podman run' commands")
    name = run.split()[-1]
    # podman's configuration for this run: its images in the run's
    # folder; no network, which the program needs none of. This machine's
    # cgroups are a hybrid, which crun does not run in, so cgroup v2 alone is
    # mounted here, and podman makes none; its hard limits are below
    # podman's defaults, which are set to them.
    (work / "storage.conf").write_text(f'[storage]\ndriver = "vfs"\ngraphroot = "{work}/storage"\n'
                                       f'runroot = "{work}/run"\n')
    limits = []
    for limit, which in (("nofile", resource.RLIMIT_NOFILE), ("nproc", resource.RLIMIT_NPROC)):
        soft, hard = resource.getrlimit(which)
        limits.append(f"{limit}={soft}:{hard}")
    (work / "containers.conf").write_text(f'[containers]\ncgroups = "disabled"\nnetns = "none"\n'
                                          f'default_ulimits = {json.dumps(limits)}\n'
                                          '[engine]\ncgroup_manager = "cgroupfs"\n')
    # A user's environment, with nothing of CI's, but that configuration.
    (work / "home").mkdir()
    env = {"HOME": str(work / "home"), "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
           "CONTAINERS_STORAGE_CONF": str(work / "storage.conf"), "CONTAINERS_CONF": str(work / "containers.conf")}
    if subprocess.run(["stat", "-f", "-c", "%T", "/sys/fs/cgroup"], capture_output=True,
                      text=True).stdout.strip() != "cgroup2fs":
        subprocess.run(["mount", "-t", "cgroup2", "none", "/sys/fs/cgroup"], check=True)
    shutil.copy(image, work)
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    failed = False
    with Emulators(work, arches):
        for arch in arches:
            subprocess.run(["podman", "rmi", "--all", "--force"], env=env, capture_output=True)
            command = load if arch == native else f"podman pull --arch {arch} oci-archive:{image.name}"
            print(f"== {arch}: {command}", flush=True)
            subprocess.run(["sh", "-c", command], cwd=work, env=env, stdout=subprocess.DEVNULL, check=True)
            given = subprocess.run(["podman", "image", "inspect", "--format", "{{.Architecture}}", name], env=env,
                                   capture_output=True, text=True).stdout.strip()
            if given != arch:
                print(f"FAIL: the image loaded for {arch} is for '{given}'", flush=True)
                failed = True
            for how, line, stdin in (("piped", run.replace(" -it ", " -i "), b"x\n"),
                                     ("with no stdin", run.replace(" -it ", " "), None),
                                     ("read-only, with no capabilities",
                                      run.replace(" -it ", " --read-only --cap-drop=all "), None)):
                result = subprocess.run(["sh", "-c", line], cwd=work, env=env, input=stdin,
                                        stdin=None if stdin else subprocess.DEVNULL, capture_output=True)
                if result.returncode or result.stdout != EXPECTED:
                    print(f"FAIL: {arch}, {how}: '{line}' exits with {result.returncode} and writes "
                          f"{result.stdout!r}: {result.stderr.decode(errors='replace')[-300:]}", flush=True)
                    failed = True
                else:
                    print(f"   {how}: '{line}' writes the two lines and exits with 0", flush=True)
            if on_a_terminal(run, work, env):
                print(f"   on a terminal: '{run}' writes the two lines, waits, and exits with 0 at Enter", flush=True)
            else:
                failed = True
            # And the terminal's check fails on a run that does not wait.
            planted = f"{run.replace(' -it ', ' ')} </dev/null"
            if arch == native and on_a_terminal(planted, work, env, report=False):
                print(f"FAIL: the terminal's check passes '{planted}', which does not wait", flush=True)
                failed = True
        subprocess.run(["podman", "rmi", "--all", "--force"], env=env, capture_output=True)
    return not failed


def on_a_terminal(line, work, env, report=True):
    """LINE with a terminal of its own, as README has it: the two lines,
    then the program waits; Enter ends it with 0."""
    master, slave = pty.openpty()
    process = subprocess.Popen(["sh", "-c", line], cwd=work, env=env, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    seen, deadline = b"", time.monotonic() + 60
    want = EXPECTED.replace(b"\n", b"\r\n")
    while want not in seen and time.monotonic() < deadline and process.poll() is None:
        if select.select([master], [], [], 1)[0]:
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
    time.sleep(1)
    waited = process.poll() is None
    os.write(master, b"\r")
    try:
        status = process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    os.close(master)
    if want not in seen or not waited or status:
        if report:
            print(f"FAIL: on a terminal, '{line}' wrote {seen!r}, {'waited' if waited else 'did not wait'} and "
                  f"exited with {status}", flush=True)
        return False
    return True


# piuparts.

def piuparts(dist, systems, work):
    for tool in ("mmdebstrap", "piuparts", "apt-ftparchive", "dpkg-deb"):
        if not shutil.which(tool):
            die(f"needs {tool}")
    debs = {subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], capture_output=True, text=True,
                           check=True).stdout.strip(): deb for deb in sorted(dist.glob("*.deb"))}
    arches = [system.split(":")[1] for system in systems]
    unnamed = sorted(set(debs) - set(arches))
    if unnamed or set(arches) - set(debs):
        die(f"the systems must name one of each .deb's architecture: {', '.join(sorted(debs))} "
            f"(not named: {', '.join(unnamed) or 'none'})")
    work.chmod(0o755)
    other_version(dist, work / "earlier", f"{deb_version(dist)}~1", -86400)
    # The planted fault: a file that the package's postinst makes and
    # nothing takes away.
    planted = work / "planted"
    planted.mkdir()
    unpacked = planted / "unpacked"
    subprocess.run(["dpkg-deb", "-R", debs["amd64"], unpacked], check=True)
    (unpacked / "DEBIAN/postinst").write_text("#!/bin/sh\nset -e\nmkdir -p /var/lib/elaborazioni\n"
                                              "touch /var/lib/elaborazioni/planted\n")
    (unpacked / "DEBIAN/postinst").chmod(0o755)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", unpacked, planted / debs["amd64"].name],
                   stdout=subprocess.DEVNULL, check=True)
    roots = Roots(work)
    try:
        with Emulators(work, arches) as emulators:
            for system in systems:
                suite, arch = system.split(":")
                tested = [debs[arch], *([planted / debs[arch].name] if arch == "amd64" else [])]
                roots.start(f"piuparts, Debian {suite} on {arch}",
                            [sys.executable, SELF, "--piuparts", work, suite, arch, *emulators.options(arch), *tested])
            return roots.wait()
    finally:
        roots.stop()


def piuparts_on(work, suite, arch, options, deb, planted=None):
    """A base root of SUITE on ARCH, with the earlier version in a
    repository of its own, then piuparts on DEB, which must pass, and on
    PLANTED, which must fail for the file it leaves."""
    base = work / f"{suite}-{arch}.tar.gz"
    subprocess.run(["mmdebstrap", "--mode=root", "--variant=apt", f"--architectures={arch}", *options,
                    f"--customize-hook=copy-in {work}/earlier /srv",
                    "--customize-hook=echo 'deb [trusted=yes] file:/srv/earlier apt/' "
                    '>"$1/etc/apt/sources.list.d/earlier.list"',
                    suite, base, *sources(suite)], stdin=subprocess.DEVNULL, check=True,
                   env={**os.environ, "TMPDIR": str(work / "tmp")})
    # Debian 13's debconf makes /var/cache/debconf/tmp.ci in a root as it
    # first runs there, whatever the package.
    command = ["piuparts", f"--basetgz={base}", "--keep-sources-list", "--no-eatmydata", f"--tmpdir={work / 'tmp'}",
               "--ignore=/var/cache/debconf/tmp.ci/"]
    passed = subprocess.run([*command, deb], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    print("\n".join(passed.stdout.splitlines()[-12:]), flush=True)
    if passed.returncode or "PASS: Installation, upgrade and purging tests." not in passed.stdout:
        die(f"piuparts fails {deb.name} (status {passed.returncode}), or tests no upgrade")
    print(f"   piuparts passes {deb.name}, installed, upgraded from {(work / 'earlier/VERSION').read_text().strip()}"
          " and purged", flush=True)
    if planted:
        failed = subprocess.run([*command, planted], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        said = re.search(r"^.*FAIL: Package purging left files on system.*$", failed.stdout, re.M)
        if not failed.returncode or not said:
            die(f"piuparts passes the planted {planted}, which leaves /var/lib/elaborazioni/planted "
                f"(status {failed.returncode})")
        print(f"   piuparts fails the planted .deb: {said[0].strip()}", flush=True)


@contextlib.contextmanager
def served(root, work, number):
    """WORK's folders, one at a time, at the address WORK/ADDRESS names,
    whose host is, in ROOT, a loopback address of its own, which no other
    root or run serves on; the address in the user's own variable, as
    README has it. Yields publish(NAME) and the host."""
    address = urllib.parse.urlsplit((work / "ADDRESS").read_text().strip())
    # The folder the address serves: its last part names the release served now.
    served_folder = Path(tempfile.mkdtemp(prefix="served.", dir=work))
    latest = served_folder / address.path.strip("/")
    latest.parent.mkdir(parents=True, exist_ok=True)

    def publish(name):
        latest.unlink(missing_ok=True)
        latest.symlink_to(work / name)

    publish("release")
    loopback = f"127.{random.randrange(1, 255)}.{random.randrange(1, 255)}.{10 + int(number)}"
    with open(Path(root, "etc/hosts"), "a") as hosts:
        hosts.write(f"{loopback} {address.hostname}\n")
    log = Path(f"{served_folder}.log")
    with open(log, "w") as output:
        server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", loopback, "--directory",
                                   served_folder, str(address.port or 80)], stdout=output, stderr=subprocess.STDOUT,
                                  env={**os.environ, "PYTHONUNBUFFERED": "1"})
    try:
        for _ in range(50):
            if re.search(r"^Serving HTTP on ", log.read_text(), re.M) or server.poll() is not None:
                break
            time.sleep(0.1)
        if server.poll() is not None or not re.search(r"^Serving HTTP on ", log.read_text(), re.M):
            die(f"the server did not start: {log.read_text()}")
        os.environ["ELABORAZIONI_ADDRESS"] = address.geturl()
        print(f"-- the release served at {os.environ['ELABORAZIONI_ADDRESS']}, {loopback} here", flush=True)
        yield publish, address.hostname
    finally:
        server.terminate()
        server.wait()


def upgraded(root, work, *query):
    """The newer version is installed, as the package manager's QUERY
    says, and its program prints the two lines."""
    installed = subprocess.run(["chroot", root, *query], capture_output=True, text=True).stdout
    if installed != (work / "newer/VERSION").read_text().strip():
        die(f"the upgrade left elaborazioni {installed}")
    if as_user(root, ".", "elaborazioni </dev/null", capture_output=True).stdout != EXPECTED:
        die("the upgraded program does not print the two lines")
    print(f"   upgraded to {installed}, which prints the two lines", flush=True)


def apt_repository_in_root(root, work, number):
    make_user(root, work / "KEYS")
    with served(root, work, number) as (publish, host):
        readme_file = SOURCE_DIR / "README.md"
        transcripts("apt-add", readme_file, root, ".")
        apt_refusals(root, publish, host)
        publish("newer")
        transcripts("apt-newer", readme_file, root, ".")
        upgraded(root, work, "dpkg-query", "-W", "-f", "${Version}", "elaborazioni")
        transcripts("apt-remove", readme_file, root, ".")
        status = subprocess.run(["chroot", root, "dpkg-query", "-W", "-f", "${db:Status-Status}", "elaborazioni"],
                                capture_output=True, text=True).stdout
        if status == "installed":
            die("elaborazioni is still installed")
        if list(Path(root, "var/lib/apt/lists").glob(f"{host}*")):
            die("apt still lists the repository")
        print("   removed, and apt no longer lists the repository")


def apt_refusals(root, publish, host):
    """With each folder published, apt as root fails with its status 100
    and says what is wrong; and the check fails on the release as it is.
    Each from nothing, as when the repository is added (the server would
    tell apt that a copy made in the same second is unchanged), and of this
    repository alone (Debian's is in sources.list)."""
    only = "-o Dir::Etc::SourceList=/dev/null -o APT::Get::List-Cleanup=false"
    update = f"rm -f /var/lib/apt/lists/{host}[:_]* && apt-get {only} update"

    def refused(name, message, command, quiet=False):
        publish(name)
        result = subprocess.run(["chroot", root, "sh", "-c", command], capture_output=True, text=True)
        said = re.search(rf"^.*({message}).*$", result.stdout + result.stderr, re.M)
        if result.returncode != 100 or not said:
            if not quiet:
                print(f"apt took the {name} folder (status {result.returncode}, not 100 with /{message}/):\n"
                      + "\n".join((result.stdout + result.stderr).strip().split("\n")[-8:]), flush=True)
            return False
        print(f"refused, the {name} folder: {said[0]}", flush=True)
        return True

    rows = [("changed-package", "Hash Sum mismatch", "apt-get install -y --reinstall elaborazioni"),
            ("changed-release", "BADSIG|[Mm]anipulated|[Ii]nvalid signature|is not signed", update),
            ("other-key", "NO_PUBKEY|[Mm]issing key|is not signed", update),
            ("unsigned", "is not signed", update)]
    taken = [name for name, message, command in rows if not refused(name, message, command)]
    if refused("release", "Hash Sum mismatch|BADSIG|[Mm]anipulated|NO_PUBKEY|[Mm]issing key|is not signed",
               f"{update} && apt-get install -y --reinstall elaborazioni", quiet=True):
        taken.append("the release itself, wrongly refused")
    if taken:
        die(f"apt took a folder it must refuse: {', '.join(taken)}")
    publish("release")
    subprocess.run(["chroot", root, "sh", "-c", update], stdout=subprocess.DEVNULL, check=True)


# The dnf repository.

def dnf_repository(dist, keys, systems, work):
    for tool in ("mmdebstrap", "gpg", "rpmsign", "rpmbuild", "rpm2cpio", "cpio", "createrepo_c"):
        if not shutil.which(tool):
            die(f"needs {tool}")
    if not (dist / "rpm/repodata/repomd.xml.asc").is_file():
        die(f"{dist} holds no signed dnf repository (rpm/repodata/repomd.xml.asc)")
    fingerprint = secret_key(keys)
    work.chmod(0o755)
    shutil.copy(keys, work / "KEYS")
    epoch = int(build.release_record(dist)["Source-Date-Epoch"][0])
    # The folders to serve, each with its rpm/: the release's as published,
    # its packages changed, another key's, and a newer version signed with
    # the release's key.
    shutil.copytree(dist / "rpm", work / "release/rpm")
    shutil.copytree(dist / "rpm", work / "changed-package/rpm")
    for path in (work / "changed-package/rpm").glob("*.rpm"):
        change_byte(path)
    other = work / "other-key"
    other.mkdir()
    for path in dist.glob("*.rpm"):
        shutil.copy(path, other)
    env = other_key(work)
    try:
        if not rpms.repository(other, "someone else", epoch, env):
            die("could not sign the other key's repository")
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=env, check=False)
    newer_rpms(dist, work / "newer", epoch + 86400)
    if not rpms.repository(work / "newer", fingerprint, epoch + 86400):
        die("could not sign the newer version's repository")
    address = build.recorded_address(build.release_record(dist))
    if not address:
        die(f"{dist}'s record names no address: make it with --address")
    (work / "ADDRESS").write_text(address + "\n")
    print("-- published for the roots: the release, a newer version, and two folders dnf must refuse", flush=True)
    roots = Roots(work)
    try:
        for number, system in enumerate(systems):
            suite, arch = system.split(":")
            roots.make(f"Debian {suite} on {arch}, with dnf", suite,
                       [f"--architectures={arch}", "--include=sudo,passwd,dnf,rpm,gpg"],
                       ["--in-root", "dnf-repository", work, number])
        return roots.wait()
    finally:
        roots.stop()


def newer_rpms(dist, folder, epoch):
    """In FOLDER, each .rpm of DIST as it is but for a newer version, made
    by the release tool from the files it holds."""
    folder.mkdir()
    version = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{VERSION}", next(dist.glob("*.rpm"))],
                             capture_output=True, text=True, check=True).stdout
    head, last = version.rsplit(".", 1)
    newer = f"{head}.{int(last) + 1}"
    (folder / "VERSION").write_text(newer + "\n")
    for path in sorted(dist.glob("*.rpm")):
        arch = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{ARCH}", path], capture_output=True, text=True,
                              check=True).stdout
        tree = folder / "tree"
        tree.mkdir()
        subprocess.run(f"rpm2cpio {shlex.quote(str(path))} | cpio --quiet -idm", shell=True, cwd=tree, check=True)
        rpms.write_rpm(tree, folder / f"elaborazioni-{newer}-1.{arch}.rpm", SOURCE_DIR, arch, epoch, newer)
        shutil.rmtree(tree)


def dnf_repository_in_root(root, work, number):
    """README's dnf transcripts as the user, on a new system with dnf,
    whose rpm database is empty; dnf's refusals between them."""
    make_user(root, work / "KEYS")
    # dnf asks twice as the repository is added: for the key of its index,
    # and for the installation.
    Path(root, "tmp/answer").write_text("y\ny\n")
    # Every dnf system has it.
    Path(root, "etc/yum.repos.d").mkdir(parents=True, exist_ok=True)
    with served(root, work, number) as (publish, _host):
        readme_file = SOURCE_DIR / "README.md"
        transcripts("dnf-add", readme_file, root, ".")
        dnf_refusals(root, publish)
        publish("newer")
        transcripts("dnf-newer", readme_file, root, ".")
        upgraded(root, work, "rpm", "-q", "--qf", "%{VERSION}", "elaborazioni")
        transcripts("dnf-remove", readme_file, root, ".")
        for name in ("elaborazioni", "gpg-pubkey"):
            if subprocess.run(["chroot", root, "rpm", "-q", name], capture_output=True).returncode == 0:
                die(f"{name} is still installed")
        if Path(root, "etc/yum.repos.d/elaborazioni.repo").exists():
            die("dnf still has the repository")
        print("   removed, with the repository and the key")


def dnf_refusals(root, publish):
    """With each folder published, dnf as root, from a new copy of the
    index, fails and says what is wrong; and the check fails on the
    release as it is."""
    command = "dnf clean all >/dev/null && dnf reinstall -y elaborazioni"

    def refused(name, message, quiet=False):
        publish(name)
        result = subprocess.run(["chroot", root, "sh", "-c", command], capture_output=True, text=True)
        said = re.search(rf"^.*({message}).*$", result.stdout + result.stderr, re.M)
        if result.returncode == 0 or not said:
            if not quiet:
                print(f"dnf took the {name} folder (status {result.returncode}, /{message}/ not said):\n"
                      + "\n".join((result.stdout + result.stderr).strip().split("\n")[-8:]), flush=True)
            return False
        print(f"refused, the {name} folder: {said[0]}", flush=True)
        return True

    rows = [("changed-package", "incorrect checksum|[Cc]hecksum doesn't match"),
            ("other-key", "Bad GPG signature")]
    taken = [name for name, message in rows if not refused(name, message)]
    if refused("release", "checksum|GPG|[Ee]rror", quiet=True):
        taken.append("the release itself, wrongly refused")
    if taken:
        die(f"dnf took a folder it must refuse: {', '.join(taken)}")
    publish("release")
    subprocess.run(["chroot", root, "dnf", "clean", "all"], stdout=subprocess.DEVNULL, check=True)


def main(arguments):
    if arguments[:1] == ["--as-user"]:
        # A transcript's command: README's download folder is the home.
        root, folder, command = arguments[1:4]
        sys.exit(as_user(root, "." if os.environ.get("TRANSCRIPT_PLACE") == "download" else folder,
                         command).returncode)
    if arguments[:2] == ["--in-root", "readme-setup"]:
        archive, web, root = arguments[2:5]
        return readme_setup_in_root(root, archive, web)
    if arguments[:2] == ["--in-root", "dnf-repository"]:
        work, number, root = arguments[2:5]
        return dnf_repository_in_root(root, Path(work), number)
    if arguments[:2] == ["--in-root", "apt-repository"]:
        work, number, root = arguments[2:5]
        return apt_repository_in_root(root, Path(work), number)
    if arguments[:1] == ["--piuparts"]:
        work, suite, arch, *rest = arguments[1:]
        options = [word for word in rest if word.startswith("--")]
        return piuparts_on(Path(work), suite, arch, options, *[Path(word) for word in rest if word not in options])
    if os.geteuid() != 0:
        die("run it as root (mmdebstrap's root mode, chroot)")
    if arguments[:1] != ["--in-own-namespace"]:
        if arguments[:1] not in (["readme-setup"], ["apt-repository"], ["dnf-repository"], ["piuparts"],
                                 ["container"]):
            die(__doc__.split("\n\n")[1])
        in_own_namespace(arguments[0].split("-")[0], arguments)
    work = Path(arguments[1])
    command, *rest = arguments[2:]
    on_signals()
    try:
        if command == "readme-setup":
            if len(rest) < 2:
                die("usage: new_systems.py readme-setup RELEASE_DIR SUITE...")
            passed = readme_setup(Path(rest[0]).resolve(), rest[1:], work)
        elif command == "container":
            if len(rest) < 2:
                die("usage: new_systems.py container RELEASE_DIR ARCH...")
            passed = container(Path(rest[0]).resolve(), rest[1:], work)
        elif command == "dnf-repository":
            if len(rest) < 3:
                die("usage: new_systems.py dnf-repository RELEASE_DIR KEYS SUITE:ARCH...")
            passed = dnf_repository(Path(rest[0]).resolve(), Path(rest[1]).resolve(), rest[2:], work)
        elif command == "piuparts":
            if len(rest) < 2:
                die("usage: new_systems.py piuparts RELEASE_DIR SUITE:ARCH...")
            passed = piuparts(Path(rest[0]).resolve(), rest[1:], work)
        else:
            if len(rest) < 3:
                die("usage: new_systems.py apt-repository RELEASE_DIR KEYS SUITE:ARCH...")
            passed = apt_repository(Path(rest[0]).resolve(), Path(rest[1]).resolve(), rest[2:], work)
    finally:
        subprocess.run(["rm", "-rf", "--one-file-system", work], check=False)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main(sys.argv[1:])
