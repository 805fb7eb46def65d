"""The checks of a release's packages, run as root in a root that is thrown
away afterwards, since they install and remove them.

Each package holds exactly what release.json lists and matches its .sha256
file. Each program carries its protections and runs on every processor
model of its target, and not below. Each .deb installs with dpkg, works and
goes away again; the installer does so under Wine; the page works in
Chromium and Firefox ESR. A release holds every package, and README's
transcripts print on it what they show. Each check is a row of CHECKS;
release/tests/planted_packages.py plants a fault for every row and sees it
fail.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

from release import apt, build, debs, manifest, package, readme, rpms
from release.build import sha256

# Each check's name and what it asks for.
CHECKS = {
    "sha256": "the package matches its .sha256 file",
    "contents": "the package holds each file release.json lists, and nothing else",
    "links": "README's links reach files the package holds beside it",
    "hardened": "the program carries the protections of a hardened build",
    "kernel": "the program's ABI note names its target's oldest kernel",
    "runs": "the program writes its two lines on every processor model of its target",
    "floor": "the program dies of SIGILL on the model below its oldest one",
    "lintian": "lintian finds nothing in the .deb",
    "deb-file": "the .deb passes python3 -m release check-deb",
    "manual": "man shows the installed manual pages, English and Italian",
    "removal": "dpkg -r and rpm -e leave no file of the package behind",
    "rpmlint": "rpmlint, with packaging/rpm/rpmlint.toml, finds nothing in the .rpm, not even a warning",
    "rpm-file": "the .rpm passes python3 -m release check-rpm",
    "rpm-verify": "rpm installs the .rpm into an empty root, where its program runs and rpm -V finds it whole",
    "notice-libcxx": "a notice names the libc++ its target links, and no other",
    "notice-apache": "a notice that names libc++ holds the Apache License whole",
    "notice-sources": "the sources a notice names are in sources/, or sources/MISSING names them",
    "missing-holds": "what sources/MISSING says sources/ holds instead is there",
    "c-library": "Built-Using and the notice name the C library the record says the program links",
    "checksums": "every file of a release has its .sha256 and a line in SHA256SUMS, which sha256sum -c passes",
    "transcripts": "README's transcripts print on the release what they show",
    "apt-index": "the release's apt index passes python3 -m release apt-repository --check",
    "complete": "a release holds every package release.json lists",
    "unlisted": "a folder holds no package release.json does not list",
    "windows-runs": "the Windows program writes its two lines, with CR LF, under Wine",
    "web-notices": "the web ZIP's notices name every library in the module and the page",
    "launcher": "the Node launcher writes the two lines, also on PATH through a symlink, and reports a closed stdout "
                "with 1",
    "page": "the page works in Chromium and Firefox ESR, served by README's command and from a file",
    "installer-folder": "the installer installs into the 64-bit Program Files, and nothing into Program Files (x86)",
    "upgrade": "the installer removes an older version first",
    "shortcuts": "the Start menu holds the entries release.json names, pointing to the program",
    "uninstall-entry": "the uninstall entry holds what Settings > Apps reads, once, in the 64-bit registry",
    "uninstall": "README's unattended removal takes away every file and registry key",
    "path": "the installer puts its folder on the system PATH, where a new command prompt runs elaborazioni, and "
            "the removal takes it off again, leaving the rest of PATH as it was",
    "long-path": "a system PATH too long to read whole is left as it was, by the installer and the uninstaller",
    "quiet-uninstall": "the uninstall entry's QuietUninstallString, as winget runs it, is done when it returns: "
                       "nothing of the program is left",
    "installer-version": "the installer's version details name the program and its version",
    "image": "the container image is the one made from the release's archives, with their programs",
    "managers": "a release with an address holds winget's and Scoop's manifests, valid against their schemas, "
                "naming its packages there with their checksums",
    "signature": "a signed Windows program and installer verify, and fail to once changed or signed by another",
}

# Every tool the checks run, but qemu-user, which each target names.
TOOLS = ["lintian", "dpkg", "dpkg-deb", "rpm", "rpmlint", "rpm2cpio", "cpio", "man", "lnkinfo", "wine", "wineserver",
         "node", "python3", "unzip", "chromium", "firefox-esr", "x86_64-w64-mingw32-g++-posix", "makensis", "cmake",
         "openssl", "osslsigncode"]
USER_PATH = "/usr/local/bin:/usr/bin:/bin"
SIGILL_STATUS = -signal.SIGILL
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
APP_PATH_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\elaborazioni.exe"
INSTALLED_BIN = r"C:\Program Files\elaborazioni\bin"


def missing_tools(read):
    """The tools, and qemu-user for each target's processor but this one's,
    that this machine lacks."""
    emulators = {target["emulator"] for target in read.targets if target["system"] == "linux"}
    tools = TOOLS + [f"qemu-{emulator}" for emulator in sorted(emulators) if emulator != os.uname().machine]
    missing = [tool for tool in tools if not shutil.which(tool)]
    try:
        import elftools  # noqa: F401
        import pefile  # noqa: F401
    except ImportError:
        missing += ["python3-pyelftools", "python3-pefile"]
    return missing


def windows_text(data):
    """What the Windows program writes for DATA: each line ended by CR LF,
    but the last, which has no ending."""
    return data.replace(b"\n", b"\r\n")


def shown(data):
    """Output as the messages show it."""
    return repr(data[:200])


def change_byte(path):
    """One byte in the middle of the file made another."""
    with open(path, "r+b") as file:
        offset = os.path.getsize(path) // 2
        file.seek(offset)
        byte = file.read(1)[0]
        file.seek(offset)
        file.write(bytes([(byte + 1) % 256]))


def tar_listing(tar):
    """A tar's entries, a directory's ending in /, without a leading ./."""
    # python3-debian's names are objects of their own.
    names = {f"{member.name}/" if member.isdir() else str(member.name) for member in tar.getmembers()}
    return {name.removeprefix("./") for name in names} - {"./", ""}


def folder_listing(folder):
    return {path.relative_to(folder).as_posix() + ("/" if path.is_dir() else "")
            for path in Path(folder).rglob("*")}


class Packages:
    """The checks, with their failures, for the packages in one or more
    folders."""

    def __init__(self, modules, work, source=manifest.SOURCE_DIR):
        self.source = Path(source)
        self.modules = Path(modules)
        self.work = Path(work)
        self.read = manifest.Manifest(self.source)
        self.failures = []
        self.expected = (self.source / "tests/expected/output.txt").read_bytes()
        self.error_line = (self.source / "tests/expected/write-error.txt").read_text(encoding="utf-8").rstrip("\n")
        self.readme = (self.source / "README.md").read_text(encoding="utf-8")
        # The publisher that the installer registers.
        self.vendor = package.licence(self.source)[1]
        # The older installer the upgrade is tried over, once built.
        self.older = None
        self.home = self.work / "user-home"
        self.home.mkdir(exist_ok=True)
        # Wine, quiet, writing no menu entries into $HOME.
        self.wine_env = {**os.environ, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winemenubuilder.exe=d",
                         "WINEPREFIX": str(self.work / "wine-zip")}

    def fail(self, check, message):
        assert check in CHECKS, check
        print(f"FAIL: {check}: {message}", file=sys.stderr, flush=True)
        self.failures.append((check, message))

    def artefact(self, name):
        return next((row for row in self.read.artefacts if row["file"] == name), None)

    def target(self, name):
        return self.read.target(name)

    def as_user(self, folder, command, **options):
        """The command as a user types it, in FOLDER: bash with a new home,
        a Debian user's PATH, and nothing else of this environment."""
        return subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True,
                              env={"HOME": str(self.home), "PATH": USER_PATH, "LANG": "C.UTF-8"}, **options)

    # What a package holds.

    def listed(self, package, listing):
        package = Path(package)
        artefact = self.artefact(package.name)
        if artefact is None:
            self.fail("unlisted", f"{package}: release.json lists no such package")
            return
        top = f"{artefact['top']}/" if artefact["top"] else ""
        want = set()
        for path in artefact["holds"]:
            path = top + path
            want.add(path)
            while "/" in path:
                path = path.rsplit("/", 1)[0]
                want.add(path + "/")
        if missing := sorted(want - listing):
            self.fail("contents", f"{package} lacks what release.json says it holds: {' '.join(missing)}")
        if unexpected := sorted(listing - want):
            self.fail("contents", f"{package} holds what release.json does not list: {' '.join(unexpected)}")
        found = sorted(path for path in listing if re.search(r"(^|/)README\.md$", path))
        if found:
            folder = found[0].removesuffix("README.md")
            for link in readme.links(self.readme):
                if folder + link not in listing:
                    self.fail("links", f"{package}: its {found[0]} links to {link}, which the package does not hold")

    # What a program does.

    def hardened(self, program):
        from release import binaries

        problems = binaries.check_program(program, binaries.Wants(hardened=True))
        if problems:
            self.fail("hardened", f"{program} lacks protections: {'; '.join(problems)}")

    def runs(self, program, target_name):
        """The program, built for that target, carries its protections,
        names its oldest kernel and writes its two lines: under qemu-user
        for another processor, on each processor model its target names,
        and not on the model below the oldest of them."""
        target = self.target(target_name)
        self.hardened(program)
        kernel = target["oldest_kernel"]
        noted = abi_note(program)
        if kernel and noted not in (kernel, f"{kernel}.0"):
            self.fail("kernel", f"{program}: its ABI note names Linux '{noted}' as the oldest kernel; "
                      f"release.json says {kernel}")
        qemu = [] if target["emulator"] == os.uname().machine else [f"qemu-{target['emulator']}"]
        for cpu in target["cpus"] or [""]:
            on = f" on {cpu}" if cpu else ""
            result = subprocess.run([*qemu, *(["-cpu", cpu] if qemu and cpu else []), program],
                                    stdin=subprocess.DEVNULL, capture_output=True)
            if result.returncode:
                self.fail("runs", f"{program} did not run{on}: status {result.returncode}")
            elif result.stdout + result.stderr != self.expected:
                self.fail("runs", f"{program} wrote{on}: {shown(result.stdout + result.stderr)}")
        if qemu and target["below"]:
            status = subprocess.run([*qemu, "-cpu", target["below"], program], stdin=subprocess.DEVNULL,
                                    capture_output=True).returncode
            # An instruction the older processor does not have.
            if status != SIGILL_STATUS:
                self.fail("floor", f"{program} ran on {target['below']} (status {printed_status(status)}), "
                          "older than the oldest processor it is for")

    def runs_windows(self, program, env=None):
        """The Windows program, under Wine in ENV's prefix (by default one of
        the checks' own)."""
        self.hardened(program)
        result = subprocess.run(["wine", program], stdin=subprocess.DEVNULL, capture_output=True,
                                env=env or self.wine_env)
        if result.returncode:
            self.fail("windows-runs", f"{program} did not run: status {result.returncode}")
        elif result.stdout != windows_text(self.expected):
            self.fail("windows-runs", f"{program} wrote: {shown(result.stdout)}")

    def shows_manual(self, heading, *command):
        """The command shows a manual page of the program with that section
        heading, quoting its error line."""
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                                env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80"})
        page = result.stdout
        if result.returncode or f"\n{heading}\n" not in page or self.error_line not in page:
            self.fail("manual", f"'{' '.join(command)}' does not show the manual page with its {heading}")

    # What a Linux program's notice says.

    def check_notice(self, package, notice, target_name, release=None):
        """The notice names the libc++ the target links, with the Apache
        License whole, or none. In a RELEASE folder, the sources it says
        sources/ holds are there, or sources/MISSING names each that is
        not, and what it holds instead is there."""
        target = self.target(target_name)
        flat = " ".join(notice.split())
        sources = Path(release, "sources") if release else None
        missing = (sources / "MISSING").read_text(encoding="utf-8") \
            if sources and (sources / "MISSING").is_file() else ""
        if not target["libcxx"]:
            if "libc++" in notice:
                self.fail("notice-libcxx", f"{package}: its notice names libc++, which its target does not link")
        else:
            if "* LLVM's C++ runtime (libc++, with libc++abi), from Debian's package" not in notice:
                self.fail("notice-libcxx", f"{package}: its notice does not name the libc++ its target links")
            apache = Path("/usr/share/common-licenses/Apache-2.0").read_text(encoding="utf-8")
            if apache not in notice:
                self.fail("notice-apache", f"{package}: its notice does not hold the Apache License, version 2.0, "
                          "whole")
            if release:
                found = re.search(r"Its complete source code, Debian's source package (\S+) (\S+), "
                                  r"is published with the release", flat)
                if not found:
                    self.fail("notice-sources", f"{package}: its notice does not say where the release holds "
                              "libc++'s source")
                elif not (sources / f"{found[1]}_{found[2].split(':')[-1]}.dsc").is_file() \
                        and f"{found[1]} {found[2]}: " not in missing:
                    self.fail("notice-sources", f"{package}: its notice says sources/ holds libc++'s source, "
                              f"{found[1]} {found[2]}; it does not, nor does sources/MISSING say so")
        if not release:
            return
        version = notice_glibc(notice)
        if not version:
            self.fail("notice-sources", f"{package}: its notice names no version of glibc")
            return
        bare = version.split(":")[-1]
        upstream = bare.rsplit("-", 1)[0]
        if not re.search(rf"Its complete source code, Debian's source package glibc {re.escape(version)} .*"
                         r"is published with the release", flat):
            self.fail("notice-sources", f"{package}: its notice does not say where the release holds glibc "
                      f"{version}'s source")
        elif not (sources / f"glibc_{bare}.dsc").is_file() and not (sources / f"glibc-source_{bare}_all.deb").is_file():
            said = [line for line in missing.split("\n") if line.startswith(f"glibc {version}: ")]
            if not said:
                self.fail("notice-sources", f"{package}: its notice says sources/ holds Debian's source of glibc "
                          f"{version}; it does not, nor does sources/MISSING say so")
            elif (f"sources/ holds the upstream source, glibc_{upstream}.orig.tar.xz," in said[0]
                    and not (sources / f"glibc_{upstream}.orig.tar.xz").is_file()):
                self.fail("missing-holds", f"sources/MISSING says sources/ holds glibc_{upstream}.orig.tar.xz; "
                          "it does not")

    def check_c_library(self, deb, control, notice, release):
        """The C library the program carries is the one its target's row
        names on the Debian release the record was made on: Debian's own
        libc6-dev of the architecture, at the version the record lists, or
        the cross compiler's. Built-Using and the notice both say so."""
        records = sorted(Path(release).glob("*.buildinfo"))
        if not records:
            return
        record = records[0].read_text(encoding="utf-8")
        arch = control["Architecture"]
        origin = re.search(r"^Build-Origin: .* ([0-9]+) \(.*\)$", record, re.M)
        debian = origin[1] if origin else ""
        libc = next(target["libc"] for target in manifest.Manifest(self.source, debian).targets
                    if arch in target.get("deb_runs_on", {}))
        built_using = control.get("Built-Using", "")
        named = notice_glibc(notice)
        if libc in ("host", "multiarch"):
            want = re.search(rf"^ libc6-dev:{re.escape(arch)} \(= ([^)]+)\)", record, re.M)
            if not want:
                self.fail("c-library", f"{deb}: the record lists no libc6-dev:{arch}, which its row links on "
                          f"Debian {debian}")
                return
            if built_using != f"glibc (= {want[1]})":
                self.fail("c-library", f"{deb}: Built-Using is '{built_using}'; its row links Debian's glibc "
                          f"{want[1]} on Debian {debian}")
            if named != want[1]:
                self.fail("c-library", f"{deb}: its notice names glibc '{named}'; its row links Debian's glibc "
                          f"{want[1]}")
        else:
            if not built_using.startswith("cross-toolchain-base"):
                self.fail("c-library", f"{deb}: Built-Using is '{built_using}'; its row links the cross compiler's "
                          f"C library on Debian {debian}")
            if not re.search(rf"^ libc6-dev-[a-z0-9]+-cross:all \(= {re.escape(named)}cross[0-9]+\)", record, re.M):
                self.fail("c-library", f"{deb}: its notice names glibc '{named}', which no cross C library of the "
                          "record was built from")

    # Each kind of package.

    def check_deb(self, deb, target, release=None):
        """lintian finds nothing; it holds what release.json lists and
        passes check-deb; its notice is right; dpkg installs it, its
        program runs and its manual pages show, and dpkg -r takes every
        file away again."""
        from debian.debfile import DebFile

        if subprocess.run(["lintian", "--fail-on", "error,warning", deb], stderr=subprocess.DEVNULL).returncode:
            self.fail("lintian", f"lintian finds fault with {deb}")
        package = DebFile(str(deb))
        control = package.debcontrol()
        listing = tar_listing(package.data.tgz())
        notice = package.data.get_content("./usr/share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt").decode()
        package.close()
        self.listed(deb, listing)
        row = self.artefact(Path(deb).name)
        debian = row["debian"] if row else self.target(target)["debian"]
        problems = debs.check(deb, debs.wants_for(self.source, debian))
        for problem in problems:
            self.fail("deb-file", f"{deb}: {problem}")
        self.check_notice(deb, notice, target, release)
        if release:
            self.check_c_library(deb, control, notice, release)
        # Another processor's package installs once dpkg knows its architecture.
        arch = control["Architecture"]
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        foreign = subprocess.run(["dpkg", "--print-foreign-architectures"], capture_output=True, text=True).stdout
        if arch != native and arch not in foreign.split():
            subprocess.run(["dpkg", "--add-architecture", arch], check=True)
        print(f"  installing {deb} with dpkg", flush=True)
        subprocess.run(["dpkg", "-i", deb], stdout=subprocess.DEVNULL, check=True)
        try:
            self.runs("/usr/bin/elaborazioni", target)
            self.shows_manual("DESCRIPTION", "man", "elaborazioni")
            self.shows_manual("DESCRIZIONE", "man", "-L", "it", "elaborazioni")
        finally:
            subprocess.run(["dpkg", "-r", "elaborazioni"], stdout=subprocess.DEVNULL, check=True)
        for path in sorted(listing):
            if Path("/", path).exists() and not Path("/", path).is_dir():
                self.fail("removal", f"dpkg -r left /{path} behind")

    def check_rpm(self, path, target, release=None):
        """rpmlint finds nothing; it holds what release.json lists and
        passes check-rpm; its notice is right; rpm installs it into an
        empty root, where its program runs and rpm -V finds every file as
        it was, and rpm -e takes them all away again."""
        config = self.source / "packaging/rpm/rpmlint.toml"
        if subprocess.run(["rpmlint", "--strict", "--config", config, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode:
            self.fail("rpmlint", f"rpmlint finds fault with {path}")
        files = subprocess.run(["rpm", "-qlp", "--nosignature", path], capture_output=True, text=True,
                               check=True).stdout.split()
        listing = set()
        for name in files:
            name = name.lstrip("/")
            listing.add(name + "/" if name in (rpms.DOCS, rpms.LICENCES) else name)
            while "/" in name:
                name = name.rsplit("/", 1)[0]
                listing.add(name + "/")
        self.listed(path, listing)
        row = self.artefact(Path(path).name)
        for problem in rpms.check(path, rpms.wants_for(self.source, row["rpm"] if row else "x86_64")):
            self.fail("rpm-file", f"{path}: {problem}")
        with tempfile.TemporaryDirectory(dir=self.work) as root:
            rpm = ["rpm", "--root", root, "--nosignature"]
            # Quiet, but for a failure: Debian's rpm warns that it is not
            # Debian's package manager, and that its root has no mounts.
            installed = subprocess.run([*rpm, "--ignorearch", "-i", path], capture_output=True, text=True)
            if installed.returncode:
                raise SystemExit(f"rpm could not install {path}: {installed.stderr.strip()}")
            notice = Path(root, rpms.LICENCES, "THIRD-PARTY-NOTICES.txt")
            self.check_notice(path, notice.read_text(encoding="utf-8") if notice.is_file() else "", target, release)
            self.runs(f"{root}/usr/bin/elaborazioni", target)
            verified = subprocess.run([*rpm, "-V", "elaborazioni"], capture_output=True, text=True)
            if verified.returncode:
                self.fail("rpm-verify", f"rpm -V finds {path} installed not as it was: {verified.stdout.strip()}")
            subprocess.run([*rpm, "-e", "elaborazioni"], capture_output=True, check=True)
            for name in sorted(listing):
                if Path(root, name).exists() and not Path(root, name).is_dir():
                    self.fail("removal", f"rpm -e left /{name} behind")

    def check_tgz(self, tgz, target, release=None):
        top = Path(tgz).name.removesuffix(".tar.gz")
        with tarfile.open(tgz) as tar:
            self.listed(tgz, tar_listing(tar))
            notice = tar.extractfile(f"{top}/share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt").read().decode()
            with tempfile.TemporaryDirectory(dir=self.work) as folder:
                subprocess.run(["tar", "-xzf", tgz, "-C", folder], check=True)
                self.check_notice(tgz, notice, target, release)
                self.runs(f"{folder}/{top}/bin/elaborazioni", target)

    def check_zip(self, path):
        top = Path(path).name.removesuffix(".zip")
        with zipfile.ZipFile(path) as archive, tempfile.TemporaryDirectory(dir=self.work) as folder:
            self.listed(path, set(archive.namelist()))
            archive.extractall(folder)
            self.runs_windows(f"{folder}/{top}/bin/elaborazioni.exe")

    def check_web_zip(self, path):
        """The web ZIP holds the program, its launcher, the page and the
        notices of the libraries in the module and the page; the launcher
        writes the two lines under Node.js; README's command serves the
        page, which works in both browsers."""
        top = Path(path).name.removesuffix(".zip")
        with zipfile.ZipFile(path) as archive:
            self.listed(path, set(archive.namelist()))
        # Unpacked as users unpack it, with the modes it gives the launcher.
        with tempfile.TemporaryDirectory(dir=self.work) as folder:
            subprocess.run(["unzip", "-q", path, "-d", folder], check=True)
            self.check_web_folder(folder, top)

    def check_web_folder(self, folder, top):
        self.check_web_notices(folder, top)
        self.check_launcher(folder, top)
        self.check_served_page(folder, top)

    def check_web_notices(self, folder, top):
        notices = Path(folder, top, "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8")
        for library in ("wasi-libc", "libc++-", "libc++abi-", "@bjorn3/browser_wasi_shim"):
            if library not in notices:
                self.fail("web-notices", f"{top}: its notices name no {library}")

    def check_launcher(self, folder, top):
        """The launcher as README runs it, in the folder the ZIP was unpacked
        into: the two lines, whatever the arguments; a closed stdout
        reported, with 1."""
        command = f"sh {top}/elaborazioni"
        result = self.as_user(folder, f"{command} closed=1 x.wasm --help", stdin=subprocess.DEVNULL)
        if result.returncode or result.stdout != self.expected:
            self.fail("launcher", f"'{command}' with arguments: status {result.returncode}, wrote "
                      f"{shown(result.stdout)}, {shown(result.stderr)}")
        result = self.as_user(folder, f"{command} >&-", stdin=subprocess.DEVNULL)
        if result.returncode != 1 or result.stderr.decode(errors="replace").rstrip("\n") != self.error_line:
            self.fail("launcher", f"'{command}' with stdout closed: status {result.returncode}, "
                      f"{shown(result.stderr)}")
        # On PATH through a symlink, as README links it.
        link = next((line for line in readme.sh_lines(self.readme)
                     if re.fullmatch(rf'.*ln -s "\$PWD/{re.escape(top)}/elaborazioni" ~/\.local/bin/', line)), None)
        if link is None:
            self.fail("launcher", f"README gives no command that links {top}/elaborazioni into ~/.local/bin")
            return
        result = self.as_user(folder, f'{link} && PATH="$HOME/.local/bin:$PATH" elaborazioni', stdin=subprocess.DEVNULL)
        if result.returncode or result.stdout != self.expected:
            self.fail("launcher", f"'{link}', then elaborazioni: status {result.returncode}, wrote "
                      f"{shown(result.stdout)}, {shown(result.stderr)}")

    def check_served_page(self, folder, top, modes=None):
        """The page, served by README's own command. The checks run with a
        loopback network of their own, where nothing else listens on its
        port."""
        serve = next((line for line in readme.sh_lines(self.readme)
                      if re.fullmatch(rf"python3 -m http\.server .*{re.escape(top)} [0-9]+", line)), None)
        if serve is None:
            self.fail("page", f"README names no 'python3 -m http.server ... {top} PORT'")
            return
        port = int(serve.rsplit(" ", 1)[1])
        log = self.work / "server.log"
        with open(log, "wb") as output:
            server = subprocess.Popen(["bash", "-c", f"exec {serve}"], cwd=folder, stdin=subprocess.DEVNULL,
                                      stdout=output, stderr=subprocess.STDOUT,
                                      env={"HOME": str(self.home), "PATH": USER_PATH, "LANG": "C.UTF-8"})
        try:
            if not listening(port, server):
                self.fail("page", f"'{serve}' does not listen: {log.read_text(errors='replace')}")
                return
            self.check_page(Path(folder, top), f"http://127.0.0.1:{port}/", serve, modes)
        finally:
            server.terminate()
            server.wait()

    def check_page(self, page, url, serve, modes=None):
        """The page test (tests/web/check_page.mjs), in Chromium and Firefox
        ESR, with and without promise integration and from a file."""
        screenshots = self.work / "screenshots"
        screenshots.mkdir(exist_ok=True)
        tried = []
        for browser, mode in modes or [(b, m) for b in ("chromium", "firefox-esr")
                                       for m in ("suspends", "no-suspend", "file")]:
            result = subprocess.run(["node", self.source / "tests/web/check_page.mjs", page, url, self.modules,
                                     shutil.which(browser), self.source / "tests/expected/output.txt", screenshots,
                                     mode, serve], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    errors="replace")
            if result.returncode:
                self.fail("page", f"the page in {browser} ({mode}): "
                          + "; ".join((result.stdout + result.stderr).strip().split("\n")))
            tried.append(f"{browser} {mode}")
        print(f"  the page tried in: {', '.join(tried)}", flush=True)

    # The installer, under Wine.

    def reg(self, env, view, *arguments):
        """`wine reg` in the 64-bit or the 32-bit registry view. Without
        /reg:64, reg runs as a 32-bit program and sees only the 32-bit
        view. Wine's reg takes the option after the key."""
        result = subprocess.run(["wine", "reg", *arguments, f"/reg:{view}"], capture_output=True, text=True,
                                errors="replace", env=env)
        return result.returncode, result.stdout.replace("\r", "")

    def reg_value(self, env, key, name):
        listed = self.reg(env, 64, "query", key, "/v", name)[1]
        found = re.search(rf"^ +{re.escape(name)} +(REG_[A-Z_]+) +(.*)$", listed, re.M)
        return f"{found[1]} {found[2]}" if found else ""

    def older_installer(self):
        """An installer of this source at an older version, 0.0.1, which
        also installs a file the current version lacks,
        OLDER-VERSION-ONLY.txt; built with the MinGW-w64 preset."""
        tree = self.work / "older"
        shutil.copytree(self.source, tree, ignore=shutil.ignore_patterns("build", "dist", ".git"))
        lists = tree / "CMakeLists.txt"
        text, count = re.subn(r"^(  VERSION )[0-9]+\.[0-9]+\.[0-9]+$", r"\g<1>0.0.1",
                              lists.read_text(encoding="utf-8"), count=1, flags=re.M)
        if not count:
            raise SystemExit("check-packages: could not set the older version in CMakeLists.txt")
        lists.write_text(text + "install(FILES LICENSE DESTINATION . RENAME OLDER-VERSION-ONLY.txt)\n",
                         encoding="utf-8")
        (tree / "out").mkdir()
        log = self.work / "older.log"
        with open(log, "w", encoding="utf-8") as output:
            for command in (["cmake", "-S", tree, "--preset", "mingw", "-B", tree / "build", "-DBUILD_TESTING=OFF"],
                            ["cmake", "--build", tree / "build"],
                            ["/usr/bin/python3", "-P", "-m", "release", "pack", tree / "build", tree / "out"]):
                if subprocess.run(command, cwd=tree, stdout=output, stderr=subprocess.STDOUT,
                                  env={**os.environ, "PYTHONPATH": str(tree)}).returncode:
                    raise SystemExit(f"check-packages: the older installer was not built: {log.read_text()[-2000:]}")
        return tree / "out/elaborazioni-0.0.1-Windows-x86_64.exe"

    def check_installer(self, installer, listed_as=None):
        """Under Wine, in a new prefix with a 32-bit side, the installer
        installs silently into the 64-bit Program Files over an older
        version, which it removes first; a second run replaces the first
        installation; the uninstall entry holds what Settings > Apps reads;
        README's unattended removal takes away every file, shortcut and
        registry entry. LISTED_AS is the release's name for it."""
        name = listed_as or Path(installer).name
        artefact = self.artefact(name)
        print(f"  installing {installer} under Wine", flush=True)
        prefix = Path(tempfile.mkdtemp(dir=self.work, prefix="wine-installer."))
        env = {**self.wine_env, "WINEPREFIX": str(prefix)}
        drive = prefix / "drive_c"
        folder = drive / "Program Files/elaborazioni"
        menu = drive / "ProgramData/Microsoft/Windows/Start Menu/Programs" / artefact["start_menu_folder"]
        version = re.match(r"elaborazioni-([^-]+)-", name)[1]

        def wine(*command):
            status = subprocess.run(["wine", *command], stdin=subprocess.DEVNULL, capture_output=True,
                                    env=env).returncode
            subprocess.run(["wineserver", "-w"], env=env)
            return status

        try:
            wine("wineboot", "--init")
            # Without a 32-bit side (Debian: wine32:i386) a 64-bit installer
            # that installed like a 32-bit one would pass.
            if not (drive / "windows/syswow64").is_dir():
                raise SystemExit("check-packages: the Wine prefix has no 32-bit side (install wine32:i386): "
                                 "the installer cannot be checked")
            self.check_installer_version(installer, version)
            path = self.system_path(env)
            self.older = self.older or self.older_installer()
            older = self.older
            if wine(older, "/S") or not (folder / "OLDER-VERSION-ONLY.txt").is_file():
                raise SystemExit(f"check-packages: the older version, {older}, did not install")
            for round_ in ("first", "second"):
                if wine(installer, "/S"):
                    self.fail("installer-folder", f"{installer} /S failed ({round_} install)")
            if (folder / "OLDER-VERSION-ONLY.txt").exists():
                self.fail("upgrade", "the older version's files are still there after the upgrade")
            if folder.is_dir():
                self.listed(name, folder_listing(folder))
                self.runs_windows(folder / "bin/elaborazioni.exe", env)
            else:
                self.fail("installer-folder", r"nothing installed under 'C:\Program Files\elaborazioni'")
            if (drive / "Program Files (x86)/elaborazioni").exists():
                self.fail("installer-folder", r"the installer put files under 'C:\Program Files (x86)', "
                          "the 32-bit programs' folder")
            self.check_shortcuts(menu, artefact)
            self.check_uninstall_entry(env, folder, artefact, version)
            self.check_on_path(env, path)
            self.check_removal(env, drive)
            if self.system_path(env) != path:
                self.fail("path", f"after the removal the system PATH is '{self.system_path(env)}', not '{path}'")
            self.check_long_path_and_quiet_uninstall(installer, env, drive, wine)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            shutil.rmtree(prefix, ignore_errors=True)

    def check_installer_version(self, installer, version):
        import pefile

        details = {}
        with pefile.PE(str(installer)) as image:
            for info in getattr(image, "FileInfo", None) or []:
                for entry in info:
                    for table in getattr(entry, "StringTable", []):
                        details.update({key.decode(): value.decode() for key, value in table.entries.items()})
        want = {"ProductName": "elaborazioni", "ProductVersion": version, "FileVersion": version}
        if any(details.get(key) != value for key, value in want.items()):
            self.fail("installer-version", f"{installer}'s version details are {details}, not {want}")

    def system_path(self, env):
        return self.reg_value(env, ENVIRONMENT_KEY, "Path").split(" ", 1)[-1]

    def check_on_path(self, env, before):
        """The system PATH is what it was and the folder; a new command
        prompt runs the program by its name; App Paths names it."""
        given = self.system_path(env)
        if given != f"{before};{INSTALLED_BIN}":
            self.fail("path", f"the system PATH is '{given}', not '{before};{INSTALLED_BIN}'")
        result = subprocess.run(["wine", "cmd", "/c", "elaborazioni"], stdin=subprocess.DEVNULL, capture_output=True,
                                env=env)
        if result.returncode or result.stdout != windows_text(self.expected):
            self.fail("path", f"'elaborazioni' in a new command prompt: status {result.returncode}, "
                      f"{shown(result.stdout)}")
        found = re.search(r"^ +\S+ +REG_SZ +(.*)$", self.reg(env, 64, "query", APP_PATH_KEY, "/ve")[1], re.M)
        named = found[1] if found else ""
        if named != rf"{INSTALLED_BIN}\elaborazioni.exe":
            self.fail("path", f"App Paths names '{named}', not the program")

    def check_long_path_and_quiet_uninstall(self, installer, env, drive, wine):
        """With a system PATH longer than an NSIS string, the installer and
        the uninstaller leave it as it was; the uninstall entry's
        QuietUninstallString, run as the command line it is, leaves nothing
        when it returns."""
        long_path = self.system_path(env) + "".join(f";C:\\Tools\\{number:03}" for number in range(120))
        self.reg(env, 64, "add", ENVIRONMENT_KEY, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", long_path, "/f")
        subprocess.run(["wineserver", "-w"], env=env)
        wine(installer, "/S")
        if self.system_path(env) != long_path:
            self.fail("long-path", f"the installer changed a system PATH of {len(long_path)} characters to "
                      f"'{self.system_path(env)[:100]}...'")
        quiet = self.reg_value(env, rf"{UNINSTALL_KEY}\elaborazioni", "QuietUninstallString").split(" ", 1)[-1]
        if not quiet:
            self.fail("quiet-uninstall", "the uninstall entry has no QuietUninstallString")
        else:
            (drive / "quiet.cmd").write_bytes(f"{quiet}\r\n".encode())
            subprocess.run(["wine", "cmd", "/c", r"C:\quiet.cmd"], stdin=subprocess.DEVNULL, capture_output=True,
                           env=env)
            (drive / "quiet.cmd").unlink()
            left = sorted(str(path) for path in drive.rglob("*") if "elaborazioni" in path.name.lower())
            if left:
                self.fail("quiet-uninstall", f"'{quiet}' left files behind when it returned: {' '.join(left)}")
        subprocess.run(["wineserver", "-w"], env=env)
        if self.system_path(env) != long_path:
            self.fail("long-path", f"the uninstaller changed a system PATH of {len(long_path)} characters to "
                      f"'{self.system_path(env)[:100]}...'")

    def check_shortcuts(self, menu, artefact):
        info = subprocess.run(["lnkinfo", menu / "elaborazioni.lnk"], capture_output=True, text=True,
                              errors="replace").stdout.replace("\r", "")
        found = re.search(r"^\tLocal path\t*: (.*)$", info, re.M)
        # Debian 13's lnkinfo doubles each backslash of the path.
        target = found[1].replace("\\\\", "\\") if found else ""
        if target != r"C:\Program Files\elaborazioni\bin\elaborazioni.exe":
            self.fail("shortcuts", f"the Start-menu shortcut points to '{target}'")
        shortcuts = sorted(path.stem for path in menu.rglob("*.lnk")) if menu.is_dir() else []
        if not shortcuts or shortcuts != sorted(artefact["start_menu"]):
            self.fail("shortcuts", f"the Start menu holds the entries {shortcuts}; release.json names "
                      f"{sorted(artefact['start_menu'])}")

    def check_uninstall_entry(self, env, folder, artefact, version):
        key = rf"{UNINSTALL_KEY}\elaborazioni"
        entry = self.reg(env, 64, "query", key)[1]
        if not re.search(rf"DisplayVersion +REG_SZ +{re.escape(version)}$", entry, re.M):
            self.fail("uninstall-entry", f"the uninstall entry in the 64-bit registry does not name version "
                      f"{version}: {entry}")
        # What Settings > Apps reads: the name, the publisher, the folder,
        # the size of the installed files in KiB, the unattended uninstall,
        # and no modify or repair buttons.
        size = sum(path.stat().st_size for path in folder.rglob("*") if path.is_file()) if folder.is_dir() else 0
        values = {
            "DisplayName": f"REG_SZ {artefact['apps_entry']}",
            "Publisher": f"REG_SZ {self.vendor}",
            "InstallLocation": r"REG_SZ C:\Program Files\elaborazioni",
            "EstimatedSize": f"REG_DWORD {size // 1024:#x}",
            "NoModify": "REG_DWORD 0x1",
            "NoRepair": "REG_DWORD 0x1",
        }
        for name, want in values.items():
            if (given := self.reg_value(env, key, name)) != want:
                self.fail("uninstall-entry", f"the uninstall entry's {name} is '{given}', not '{want}'")
        # One entry in the 64-bit view, none in the 32-bit one.
        for view, want in ((64, 1), (32, 0)):
            entries = self.reg(env, view, "query", UNINSTALL_KEY)[1].lower().count("elaborazioni")
            if entries != want:
                self.fail("uninstall-entry", f"{entries} uninstall entries in the {view}-bit registry after "
                          f"installing twice; {want} expected")

    def check_removal(self, env, drive):
        """README's unattended removal, as a command prompt runs it: when it
        returns, the files and the registry keys are gone."""
        removal = readme.marked_block(self.readme, "windows: unattended removal")
        if not removal:
            self.fail("uninstall", "README gives no unattended removal")
            return
        (drive / "removal.cmd").write_bytes("".join(f"{line}\r\n" for line in removal).encode())
        if subprocess.run(["wine", "cmd", "/c", r"C:\removal.cmd"], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env).returncode:
            self.fail("uninstall", "README's unattended removal failed")
        (drive / "removal.cmd").unlink()
        left = sorted(str(path) for path in drive.rglob("*") if "elaborazioni" in path.name.lower())
        if left:
            self.fail("uninstall", f"uninstalling left files behind: {' '.join(left)}")
        for key in (rf"{UNINSTALL_KEY}\elaborazioni", rf"HKLM\Software\{self.vendor}", APP_PATH_KEY):
            for view in (64, 32):
                if self.reg(env, view, "query", key)[0] == 0:
                    self.fail("uninstall", f"uninstalling left the registry key {key} in the {view}-bit view")
        subprocess.run(["wineserver", "-w"], env=env)

    # Signing, and a release folder.

    def signed_build(self, folder):
        """A Windows build signed with a throwaway self-signed certificate,
        packed into FOLDER/out; returns the certificate."""
        certificate, key = folder / "certificate.pem", folder / "key.pem"
        make_certificate(certificate, key, "elaborazioni signing test")
        subprocess.run(["cmake", "--preset", "mingw", "-B", folder / "build", "-DBUILD_TESTING=OFF"], cwd=self.source,
                       stdout=subprocess.DEVNULL, check=True)
        subprocess.run(["cmake", "--build", folder / "build", "--target", "elaborazioni"], stdout=subprocess.DEVNULL,
                       check=True)
        (folder / "out").mkdir()
        subprocess.run(["/usr/bin/python3", "-P", "-m", "release", "pack", "--sign-certificate", certificate,
                        "--sign-key", key, folder / "build", folder / "out"], stdout=subprocess.DEVNULL, check=True,
                       env={**os.environ, "PYTHONPATH": str(self.source)})
        return certificate

    def check_signed(self, path, certificate):
        """The signed file verifies by the certificate, and does not once a
        byte of it is changed, nor once changed and signed by another."""
        print(f"  signed: {Path(path).name}", flush=True)
        if not verifies(path, certificate):
            self.fail("signature", f"{path}: the signature does not verify")
        changed = self.work / "changed.exe"
        shutil.copy(path, changed)
        change_byte(changed)
        if verifies(changed, certificate):
            self.fail("signature", f"{path}: still verifies with a byte changed")
        other = self.work / "other"
        other.mkdir(exist_ok=True)
        make_certificate(other / "certificate.pem", other / "key.pem", "another signer")
        subprocess.run(["osslsigncode", "sign", "-certs", other / "certificate.pem", "-key", other / "key.pem",
                        "-in", changed, "-out", other / "resigned.exe"], capture_output=True, check=True)
        if verifies(other / "resigned.exe", certificate):
            self.fail("signature", f"{path}: changed and signed by another, it still verifies")
        changed.unlink()
        shutil.rmtree(other)

    def check_signing(self):
        folder = Path(tempfile.mkdtemp(dir=self.work, prefix="signing."))
        certificate = self.signed_build(folder)
        installers, zips = list((folder / "out").glob("*.exe")), list((folder / "out").glob("*.zip"))
        if len(installers) != 1 or len(zips) != 1:
            self.fail("signature", "pack made no signed installer and ZIP")
            return
        sums = (folder / "out" / f"{installers[0].name}.sha256").read_text(encoding="utf-8").split()[0]
        if sums != sha256(installers[0]):
            self.fail("signature", "the installer's .sha256 is not that of the signed installer")
        with zipfile.ZipFile(zips[0]) as archive:
            archive.extractall(folder / "zip")
        for path in [installers[0], *(folder / "zip").glob("*/bin/elaborazioni.exe")]:
            self.check_signed(path, certificate)
        shutil.rmtree(folder)

    def check_checksums(self, release):
        """Every file at the release's top has its .sha256 and a line in
        SHA256SUMS, and sha256sum -c, as README has users run it, passes on
        every line; README's transcripts print what they show."""
        release = Path(release)
        summed = (release / "SHA256SUMS").read_text(encoding="utf-8")
        for path in sorted(release.rglob("*")):
            name = path.relative_to(release).as_posix()
            # The folders' files (sources, indexes, manifests) have no
            # .sha256 of their own.
            if (not path.is_file() or name in ("SHA256SUMS", "SHA256SUMS.asc") or name.endswith(".sha256")
                    or "/" in name):
                continue
            if not (release / f"{name}.sha256").is_file():
                self.fail("checksums", f"{name} has no .sha256 file beside it")
            if not re.search(rf"^[0-9a-f]{{64}}  {re.escape(name)}$", summed, re.M):
                self.fail("checksums", f"SHA256SUMS does not list {name}")
        want = "".join(re.sub(r"^[0-9a-f]*  (.*)$", r"\1: OK", line) + "\n" for line in summed.splitlines())
        result = self.as_user(release, "sha256sum -c SHA256SUMS", stdin=subprocess.DEVNULL, text=True)
        if result.stdout + result.stderr != want:
            self.fail("checksums", f"sha256sum -c SHA256SUMS in the release prints: {result.stdout}{result.stderr}")
        failures, _ = readme.run_transcripts(self.source / "README.md", release=release)
        for failure in failures:
            self.fail("transcripts", failure)

    def check_image(self, release):
        """The OCI archive, made again here from the release's archives,
        is the same bytes."""
        from release import image

        published = Path(release) / image.name(self.read)
        fields = build.release_record(release)
        if not published.is_file():
            self.fail("image", f"the release lacks {published.name}")
        elif published.read_bytes() != image.made(release, fields["Source-Date-Epoch"][0],
                                                  build.recorded_address(fields), self.source):
            self.fail("image", f"{published.name} is not the image made from the release's archives")

    def check_managers(self, release):
        """With the address its record names, the release holds the
        manifests made from its packages; without, none."""
        from release import managers

        address = build.recorded_address(build.release_record(release))
        if address:
            for problem in managers.problems(release, address, self.source):
                self.fail("managers", problem)
        elif (Path(release) / "winget").exists() or (Path(release) / "scoop").exists():
            self.fail("managers", "the release holds manifests, but its record names no address")

    def check_apt_index(self, release):
        if (Path(release) / "apt/Packages").is_file():
            print("== the apt index", flush=True)
            for problem in apt.check(release):
                self.fail("apt-index", problem)

    def check_folder(self, folder):
        """The packages release.json lists, each where it is in FOLDER, with
        its .sha256 file; a release holds every one. Any other package
        fails. True if the folder is a release."""
        folder = Path(folder)
        release = folder if (folder / "SHA256SUMS").is_file() else None
        if release:
            print(f"== README's checksum commands in {folder}", flush=True)
            self.check_checksums(folder)
            self.check_apt_index(folder)
            self.check_managers(folder)
            self.check_image(folder)
        found = 0
        for artefact in self.read.artefacts:
            path = folder / artefact["file"]
            if not path.is_file():
                if release:
                    self.fail("complete", f"the release lacks {artefact['file']}, which release.json lists")
                continue
            found += 1
            print(f"== {path}", flush=True)
            sums = folder / f"{artefact['file']}.sha256"
            if not sums.is_file() or sums.read_text(encoding="utf-8").split()[:1] != [sha256(path)]:
                # Not what was published: nothing more of it is worth checking.
                self.fail("sha256", f"{path} does not match its .sha256 file")
                continue
            kind = artefact["kind"]
            if kind == "deb":
                self.check_deb(path, artefact["target"], release)
            elif kind == "rpm":
                self.check_rpm(path, artefact["target"], release)
            elif kind == "archive":
                self.check_tgz(path, artefact["target"], release)
            elif kind == "web":
                self.check_web_zip(path)
            elif kind == "zip":
                self.check_zip(path)
            elif kind == "installer":
                self.check_installer(path)
            else:
                raise SystemExit(f"check-packages: release.json gives {path} a kind, {kind}, that nothing checks")
        for pattern in ("*.deb", "*.rpm", "*-Linux-*.tar.gz", "*.zip", "*.exe"):
            for path in sorted(folder.glob(pattern)):
                if self.artefact(path.name) is None:
                    self.fail("unlisted", f"{path}: a package that release.json does not list")
        if not found:
            self.fail("complete", f"no package in {folder}")
        return release is not None


def abi_note(program):
    """The oldest Linux the program's ABI note names, or ""."""
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile

    with open(program, "rb") as file:
        try:
            elf = ELFFile(file)
        except ELFError:
            return ""
        for section in elf.iter_sections():
            if section["sh_type"] != "SHT_NOTE":
                continue
            for note in section.iter_notes():
                if note["n_type"] == "NT_GNU_ABI_TAG" and note["n_desc"]["abi_os"] == "ELF_NOTE_OS_LINUX":
                    desc = note["n_desc"]
                    return f"{desc['abi_major']}.{desc['abi_minor']}.{desc['abi_tiny']}".removesuffix(".0")
    return ""


def notice_glibc(notice):
    """The version of glibc a Linux program's notice names."""
    found = re.search(r"^\* The GNU C Library \(glibc\) ([^,]+),", notice, re.M)
    return found[1] if found else ""


def printed_status(status):
    return f"{128 - status}" if status < 0 else f"{status}"


def listening(port, server):
    """True once SERVER takes connections on the port of 127.0.0.1; false
    when it ends, or does not within five seconds."""
    for _ in range(50):
        if server.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def make_certificate(certificate, key, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
                    "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", certificate],
                   capture_output=True, check=True)


def verifies(path, certificate):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, "-in", path],
                          capture_output=True).returncode == 0


def main(modules, folders, tools_only=False):
    read = manifest.Manifest(manifest.SOURCE_DIR)
    missing = missing_tools(read)
    if missing:
        raise SystemExit(f"check-packages: cannot check without {' '.join(missing)}")
    if tools_only:
        print("every tool the package checks run is here")
        return
    if os.geteuid() != 0:
        raise SystemExit("check-packages: installs packages with dpkg, so it runs as root")
    if subprocess.run(["dpkg", "-s", "elaborazioni"], capture_output=True).returncode == 0:
        raise SystemExit("check-packages: elaborazioni is installed already")
    if not Path(modules, "puppeteer-core").is_dir():
        raise SystemExit(f"check-packages: {modules} holds no puppeteer-core")
    with tempfile.TemporaryDirectory() as work:
        checks = Packages(modules, work)
        releases = sum(checks.check_folder(folder) for folder in folders)
        # A release's Windows packages may be signed.
        if releases:
            print("== signing", flush=True)
            checks.check_signing()
        if checks.failures:
            raise SystemExit(f"{len(checks.failures)} check(s) failed")
    print("all packages check out" + (", and signed ones verify" if releases else ""))
