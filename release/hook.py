"""mmdebstrap's customize hook for the release: run on this machine, outside
the new root, with the root's path, once its packages are installed. It
unpacks the source archive in the root, runs the build there
(release/build.py) as its own user, in surroundings of its own, then the
package checks, and leaves the release in /release in the root. It fails
where the build or a check fails.

A rebuild's build runs elsewhere: another folder, umask, time zone, locale,
user and host name, which must not change a byte.
"""

import os
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

from release import build, manifest

PATH = "PATH=/usr/sbin:/usr/bin:/sbin:/bin"
RELEASE_TOOL = ["/usr/bin/python3", "-P", "-m", "release"]


@dataclass(frozen=True)
class Surroundings:
    folder: str = "/build"
    umask: int = 0o022
    zone: str = "UTC"
    locale: str = "C.UTF-8"
    user: str = "root:root"


ELSEWHERE = Surroundings("/srv/somewhere/else", 0o077, "Pacific/Chatham", "C", "nobody:nogroup")


@dataclass
class Options:
    root: Path
    archive: Path
    logs: Path
    build_options: list = field(default_factory=list)
    checks: bool = True
    elsewhere: bool = False


def stopped(number, _frame):
    # The way out below still runs: the logs leave, the mounts go.
    sys.exit(128 + number)


def main(options):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stopped)
    here = ELSEWHERE if options.elsewhere else Surroundings()
    root = options.root
    folder = Path(f"{root}{here.folder}")
    tree = options.archive.name.removesuffix(".tar.gz")
    logs = f"{here.folder}/{tree}/{build.WORK}/logs"
    mounts = []
    try:
        folder.mkdir(parents=True, exist_ok=True)
        if options.elsewhere:
            # A tmpfs, and a devpts of its own, where a user who is not
            # root can open a terminal: the one mmdebstrap mounts gives
            # every terminal to uid 5.
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", folder], check=True)
            mounts.insert(0, folder)
            subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=666,mode=620", "devpts",
                            f"{root}/dev/pts"], check=True)
            mounts.insert(0, f"{root}/dev/pts")
        os.umask(here.umask)
        for name in ("home", "run", "dist"):
            (folder / name).mkdir(exist_ok=True)
        (folder / "run").chmod(0o700)
        shutil.copyfile(options.archive, folder / options.archive.name)
        # The certificates this machine trusts, so that npm in the root
        # reaches the npm registry as this machine does, through any proxy
        # it trusts; none of it reaches a package.
        certificates = []
        if Path("/etc/ssl/certs/ca-certificates.crt").is_file():
            shutil.copyfile("/etc/ssl/certs/ca-certificates.crt", folder / "home/machine-certificates.crt")
            certificates = [f"NODE_EXTRA_CA_CERTS={here.folder}/home/machine-certificates.crt"]
        subprocess.run(["tar", "-xzf", options.archive, "-C", folder], check=True)
        if here.user != "root:root":
            subprocess.run(["chroot", root, "chown", "-R", here.user, here.folder], check=True)
        source = f"{here.folder}/{tree}"
        # What the checks run is there, or the release stops before the build.
        if options.checks:
            subprocess.run(["chroot", root, "env", "-i", PATH, f"PYTHONPATH={source}", *RELEASE_TOOL,
                            "check-packages", "--tools"], check=True)
        # Each build on every processor: make's order does not reach the
        # bytes. Elsewhere, with a host name of its own too.
        own_host = ["unshare", "--uts", "sh", "-c", 'hostname elsewhere.invalid && exec "$@"', "elsewhere"]
        subprocess.run(
            [*own_host * options.elsewhere, "chroot", f"--userspec={here.user}", root,
             "env", "-i", "-C", here.folder, PATH,
             f"HOME={here.folder}/home", f"XDG_RUNTIME_DIR={here.folder}/run", f"LC_ALL={here.locale}",
             f"TZ={here.zone}", f"CMAKE_BUILD_PARALLEL_LEVEL={len(os.sched_getaffinity(0))}",
             f"SOURCE_DATE_EPOCH={os.environ['SOURCE_DATE_EPOCH']}", f"PYTHONPATH={source}", *certificates,
             "/usr/bin/python3", "-P", "-m", "release", "build", *options.build_options,
             "--source", f"{here.folder}/{options.archive.name}", f"{here.folder}/dist"], check=True)
        if options.checks:
            # On the packages as they will be published, as root, with only
            # a loopback network of their own: the page's server and
            # browsers meet nothing else, and nothing else answers on
            # their ports.
            modules = build.page_modules(source, manifest.Manifest(f"{root}{source}", ""))
            dist = f"{here.folder}/dist"
            check(root, here, source, f"{root}{logs}", "check packages",
                  *RELEASE_TOOL, "check-packages", "--in-throwaway-root", modules, dist)
            # And the same checks fail on packages with a fault planted in each.
            check(root, here, source, f"{root}{logs}", "planted package faults",
                  # Each row's files go once it has run: Wine prefixes among them.
                  "/usr/bin/python3", "-P", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                  "-o", "tmp_path_retention_policy=none",
                  f"{source}/release/tests/planted_packages.py", "--release", dist, "--modules", modules)
        # Out of the folder, which may be a tmpfs, before it is unmounted.
        shutil.copytree(folder / "dist", f"{root}/release")
    except subprocess.CalledProcessError as error:
        sys.exit(f"hook: `{' '.join(map(str, error.cmd[:3]))} ...` failed with status {error.returncode}")
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if Path(f"{root}{logs}").is_dir():
            shutil.copytree(f"{root}{logs}", options.logs, dirs_exist_ok=True)
        for mount in mounts:
            subprocess.run(["umount", mount], check=False)


def check(root, here, source, logs, name, *command):
    """A check, run with the release tool of SOURCE, its output shown and
    kept in the build's logs."""
    print(f"== {name}", flush=True)
    process = subprocess.Popen(
        ["unshare", "--net", "chroot", root, "env", "-i", "-C", here.folder, PATH, f"HOME={here.folder}/home",
         f"PYTHONPATH={source}",
         "LC_ALL=C.UTF-8", "TZ=UTC", "bash", "-c", 'ip link set lo up && exec "$@"', "check", *command],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(Path(logs) / f"{name.replace(' ', '-')}.log", "wb") as log:
        for line in process.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
            log.write(line)
    if process.wait():
        raise subprocess.CalledProcessError(process.returncode, command)
