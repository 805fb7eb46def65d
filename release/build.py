"""The release's build, in the Debian root that `make` makes for it: every
target of release.json configured, built and tested, the sources of the C
library and libc++ that the Linux programs carry fetched, the published
targets packed, then the apt index, the build record and SHA256SUMS.
Elsewhere it gives other bytes.

Each stage prints a line as it starts and its time as it ends; its output
goes to a log, whose end is shown when it fails.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

from release import manifest

# apt, run as the build's user, writes no cache of its own, so that a user
# who is not root can fetch with it too.
APT = ["-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache="]
# What apt says where the mirror lacks what is asked for; any other failure
# of apt ends the stage.
NOT_THERE = re.compile(r"404 +Not Found|Unable to find a source package|Can not find version"
                       r"|Version '[^']*' for '[^']*' was not found")


# Where the build works, in its source tree: a build folder for each target,
# and the logs.
WORK = "build/release-work"


def page_modules(source_dir, facts):
    """The npm packages of the page's test, in the WebAssembly build."""
    wasi = [target["name"] for target in facts.targets if target["system"] == "wasi"]
    return f"{source_dir}/{WORK}/{wasi[0]}/web/npm/node_modules"


class BuildError(Exception):
    pass


@dataclass
class Options:
    dist: Path
    archive: Path
    targets: list = field(default_factory=list)
    tests: bool = True
    allow_missing_sources: bool = False
    commit: str = ""
    key: str = ""
    apt_repository: bool = False
    package_checks: bool = True
    address: str = ""


class Build:
    """One build of the release: its options, its work folder, the log of
    the stage that runs, and what it ran and unpacked, for the record."""

    def __init__(self, options, source_dir=manifest.SOURCE_DIR):
        self.options = options
        self.source = Path(source_dir)
        self.work = self.source / WORK
        self.dist = options.dist
        self.manifest = manifest.Manifest(self.source)
        self.log = None
        self.suites = []
        self.unpacked = []

    # Stages and their logs.

    def stage(self, name, function, *arguments):
        """FUNCTION(*ARGUMENTS), its output in the stage's log; a failed
        command or BuildError in it stops the build, naming the stage."""
        path = self.work / "logs" / (name.replace(" ", "-") + ".log")
        print(f"== {name}", flush=True)
        start = time.monotonic()
        failure = None
        with open(path, "w", encoding="utf-8") as self.log:
            try:
                function(*arguments)
            except subprocess.CalledProcessError as error:
                failure = f"{name}: `{' '.join(map(str, error.cmd))}` failed with status {error.returncode}"
            except BuildError as error:
                failure = f"{name}: {error}"
            if failure:
                self.log.write(f"build: {failure}\n")
        self.log = None
        if failure:
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            print("\n".join(lines[-40:]), file=sys.stderr)
            raise BuildError(f"{name} failed; the whole log is {path}")
        print(f"   {int(time.monotonic() - start)} s", flush=True)

    def run(self, *command, cwd=None):
        self.log.flush()
        subprocess.run([str(word) for word in command], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                       stdout=self.log, stderr=subprocess.STDOUT)

    def output(self, *command):
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout

    def say(self, text):
        self.log.write(text + "\n")

    # The build.

    def presets(self):
        every = [target["name"] for target in self.manifest.targets]
        published = [target["name"] for target in self.manifest.targets if target["publish"]]
        # A rebuild without tests makes only what is published.
        chosen = self.options.targets or (every if self.options.tests else published)
        for name in chosen:
            self.manifest.target(name)
        return chosen, set(published)

    def unpack_libcxx(self, architectures):
        """The libc++ of each Linux program that release.json gives one:
        Debian's libc++-N-dev for that architecture, of the root's clang's
        version, unpacked, since two architectures' packages of it cannot be
        installed side by side. Its file PACKAGE holds the package's control
        fields, for the notices."""
        clang = self.manifest.compilers["clang"]
        version = self.output("dpkg-query", "-W", "-f=${Version}", f"clang-{clang}")
        for arch in architectures:
            get = self.work / "libc++/get"
            shutil.rmtree(get, ignore_errors=True)
            get.mkdir(parents=True)
            self.run("apt-get", *APT, "download", f"libc++-{clang}-dev:{arch}={version}", cwd=get)
            deb = next(get.glob("*.deb"))
            root = self.work / "libc++" / arch
            self.run("dpkg-deb", "-x", deb, root)
            (root / "PACKAGE").write_text(self.output("dpkg-deb", "-f", str(deb), "Package", "Version", "Source"))
            self.unpacked.append(f"libc++-{clang}-dev:{arch} (= {version})")
            self.say(self.unpacked[-1])

    def carried(self, presets, published):
        """The sources the published Linux programs carry, as their builds
        name them (packaging/linked-libraries.cmake)."""
        glibc, libcxx = set(), set()
        for preset in presets:
            path = self.work / preset / "packaging/sources"
            if preset not in published or not path.is_file():
                continue
            fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", path.read_text(encoding="utf-8"), re.M))
            glibc.add(fields["C-Library-Source"].split(" ", 1)[1])
            if "Libcxx-Source" in fields:
                libcxx.add(fields["Libcxx-Source"])
        return sorted(glibc), sorted(libcxx)

    def fetch(self, *command):
        """apt-get, or apt's helper for one file, in a folder of its own;
        False where the mirror does not have what is asked for."""
        get = self.work / "apt/get"
        shutil.rmtree(get, ignore_errors=True)
        get.mkdir(parents=True)
        result = subprocess.run(command, cwd=get, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.log.write(result.stdout + result.stderr)
        if result.returncode == 0:
            sources = self.dist / "sources"
            sources.mkdir(exist_ok=True)
            for path in sorted(get.iterdir()):
                shutil.move(path, sources / path.name)
            return True
        if NOT_THERE.search(result.stdout + result.stderr):
            return False
        raise BuildError(f"{' '.join(command)} failed with status {result.returncode}")

    def missing(self, line):
        with open(self.dist / "sources/MISSING", "a", encoding="utf-8") as file:
            file.write(line + "\n")
        self.say(line)

    def fetch_glibc(self, versions):
        """The exact source of each C library in the Linux programs, as
        their licence asks: Debian's source package, or its glibc-source
        package of that version, which holds the same, or else, with
        --allow-missing-sources, the upstream tarball, which Debian keeps
        beside the source packages of every revision made from it."""
        (self.dist / "sources").mkdir(exist_ok=True)
        for version in versions:
            upstream = version.rsplit("-", 1)[0].split(":", 1)[-1]
            if (self.fetch("apt-get", *APT, "source", "--download-only", f"glibc={version}")
                    or self.fetch("apt-get", *APT, "download", f"glibc-source={version}")):
                continue
            if not self.options.allow_missing_sources:
                raise BuildError(
                    f"the mirror has neither Debian's source package glibc {version} nor glibc-source {version}, "
                    "which a Linux program carries: the release would lack its complete source "
                    "(--allow-missing-sources makes it all the same, with what the mirror has)")
            mirrors = [line for line in self.output("apt-get", *APT, "indextargets", "--format", "$(REPO_URI)",
                                                    "Identifier: Packages").splitlines()
                       if "-security/" not in line]
            tarball = f"glibc_{upstream}.orig.tar.xz"
            if mirrors and self.fetch("/usr/lib/apt/apt-helper", "download-file",
                                      f"{mirrors[0].rstrip('/')}/pool/main/g/glibc/{tarball}", tarball):
                self.missing(f"glibc {version}: the mirror has neither its source package nor glibc-source "
                             f"{version}; sources/ holds the upstream source, {tarball}, without Debian's changes")
            else:
                self.missing(f"glibc {version}: the mirror has no source of it at all, not even upstream's")

    def fetch_libcxx(self, sources):
        """The source of each libc++ that a Linux program carries, Debian's
        source package of it."""
        (self.dist / "sources").mkdir(exist_ok=True)
        for source in sources:
            package, version = source.split(" ", 1)
            if self.fetch("apt-get", *APT, "source", "--download-only", f"{package}={version}"):
                continue
            if not self.options.allow_missing_sources:
                raise BuildError(
                    f"the mirror has no source package {package} {version}, of the libc++ that a Linux program "
                    "carries: the release would lack its complete source (--allow-missing-sources makes it all "
                    "the same)")
            self.missing(f"{package} {version}: the mirror does not have this source package, of the libc++ "
                         "that the Linux programs carry")

    def test(self, preset):
        self.run("ctest", "--test-dir", self.work / preset, "--output-on-failure", "--no-tests=error")

    def pack(self, preset):
        from release import package

        try:
            for made in package.pack(self.work / preset, self.dist):
                self.say(f"made {made.name}")
        except package.PackError as error:
            raise BuildError(str(error)) from error

    def apt_index(self):
        from release import apt

        apt.index(self.dist, os.environ["SOURCE_DATE_EPOCH"], self.options.address)

    def main(self):
        presets, published = self.presets()
        dist = self.dist
        if dist.exists() and any(dist.iterdir()) and not (dist / "SHA256SUMS").exists():
            raise BuildError(f"{dist} is not empty and holds no earlier release; name another folder")
        shutil.rmtree(dist, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)
        dist.mkdir(parents=True)
        (self.work / "logs").mkdir(parents=True)
        shutil.copyfile(self.options.archive, dist / self.options.archive.name)
        epoch = int(os.environ["SOURCE_DATE_EPOCH"])
        print(f"SOURCE_DATE_EPOCH={epoch} ({time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))})")

        libcxx = {name: self.manifest.target(name)["libcxx"] for name in presets}
        architectures = sorted({arch for arch in libcxx.values() if arch})
        if architectures:
            self.stage("unpack libc++", self.unpack_libcxx, architectures)
        # Every build is configured first: configure names the sources that
        # each program will carry, which are fetched before anything is
        # compiled. A program that links libc++ is built with clang and lld,
        # against the unpacked libc++.
        for preset in presets:
            options = [f"-DELABORAZIONI_LIBCXX_ROOT={self.work / 'libc++' / libcxx[preset]}"] if libcxx[preset] else []
            self.stage(f"configure {preset}", self.run, "cmake", "-S", self.source, "--preset", preset,
                       "-B", self.work / preset, *options)
        glibc, libcxx_sources = self.carried(presets, published)
        if not glibc:
            raise BuildError("no build named the source of its C library")
        print(f"-- C library sources: {' '.join(glibc)}")
        self.stage("fetch sources", self.fetch_glibc, glibc)
        if libcxx_sources:
            print(f"-- libc++ sources: {', '.join(libcxx_sources)}")
            self.stage("fetch libc++ sources", self.fetch_libcxx, libcxx_sources)
        if (dist / "sources/MISSING").is_file():
            print((dist / "sources/MISSING").read_text(encoding="utf-8"), end="")

        # Each build is tested whole, as the workflows test it, and a
        # published one is then packed: the programs users get are the ones
        # the suite ran on.
        os.environ["WINEDEBUG"] = "-all"
        for preset in presets:
            self.stage(f"build {preset}", self.run, "cmake", "--build", self.work / preset)
            if self.options.tests:
                self.stage(f"test {preset}", self.test, preset)
                log = (self.work / "logs" / f"test-{preset}.log").read_text(encoding="utf-8")
                self.suites.append(f"{preset}: {re.search(r'^[0-9]+% tests passed.*$', log, re.M)[0]}")
            if preset in published:
                self.stage(f"pack {preset}", self.pack, preset)
        # With every Linux program packed, the container image of them all.
        if all((dist / row["file"]).is_file() for row in self.manifest.artefacts if row["kind"] == "archive"):
            from release import image

            self.stage("container image", image.write, dist, os.environ["SOURCE_DATE_EPOCH"], self.options.address,
                       self.source)
        # A signed release is also an apt repository of its .debs, in apt/;
        # make signs it with SHA256SUMS. apt refuses an unsigned
        # repository, so an unsigned release has none.
        if self.options.apt_repository:
            self.stage("apt repository", self.apt_index)
        # Given the address it will be served at, the release also holds
        # the manifests Windows package managers install it from.
        if self.options.address:
            from release import managers

            self.stage("manifests", managers.write, dist, self.options.address, self.source)
        self.stage("build record", self.write_record)
        self.stage("SHA256SUMS", self.write_sums)

    # The record and the checksums.

    def files(self, *left_out):
        """Every file of the release but the checksum files and LEFT_OUT,
        relative, sorted."""
        return sorted(str(path.relative_to(self.dist)) for path in self.dist.rglob("*")
                      if path.is_file() and path.name != "SHA256SUMS" and not path.name.endswith(".sha256")
                      and path.name not in left_out)

    def record_name(self):
        return f"elaborazioni-{self.manifest.version}.buildinfo"

    def write_record(self):
        """The build record: what this machine had, for a rebuild of the
        same bytes, as a Debian .buildinfo."""
        options, dist = self.options, self.dist
        origin = dict(re.findall(r'^([A-Z_]+)="?(.*?)"?$', Path("/etc/os-release").read_text(), re.M))
        foreign = sorted(self.output("dpkg", "--print-foreign-architectures").split())
        lines = ["Format: 1.0", "Source: elaborazioni", f"Version: {self.manifest.version}",
                 f"Source-Commit: {options.commit or 'unknown'}",
                 f"Source-Archive: {sha256(dist / options.archive.name)} {options.archive.name}",
                 f"Build-Origin: {origin.get('PRETTY_NAME', '')}", "Build-Mirrors:"]
        lines += ["  " + line for line in Path("/etc/apt/sources.list").read_text().splitlines()
                  if line.startswith("deb ")]
        lines += [f"Build-Architecture: {self.output('dpkg', '--print-architecture').strip()}",
                  f"Build-Foreign-Architectures: {' '.join(foreign)}",
                  f"Source-Date-Epoch: {os.environ['SOURCE_DATE_EPOCH']}"]
        signatures, repository = "SHA256SUMS.asc", "none, apt refuses an unsigned one"
        if (dist / "apt/Release").is_file():
            signatures, repository = signatures + ", apt/InRelease and apt/Release.gpg", "apt/"
        if options.key and any(dist.glob("*.rpm")):
            signatures += ", and rpm/, its .rpms and repodata/repomd.xml.asc"
        lines.append(f"OpenPGP-Signature: {signatures}, key {options.key}" if options.key
                     else "OpenPGP-Signature: none, the release is unsigned")
        lines.append(f"Apt-Repository: {repository}")
        lines.append(f"Address: {options.address or 'none'}")
        # What the release ran on these bytes before it was published.
        lines += ["Tests:"] + ([f" {suite}" for suite in self.suites] or [" none (--no-tests)"])
        lines.append("Package-Checks: python3 -m release check-packages, passed before the release was published"
                     if options.package_checks else "Package-Checks: none (--no-check)")
        # Each suite and the date of its Release file, as the root fetched it.
        suites = []
        for path in Path("/var/lib/apt/lists").glob("*_InRelease"):
            values = re.findall(r"^(?:Codename|Date): (.*)$", path.read_text(errors="replace"), re.M)
            suites.append(" " + " ".join(values[:2]))
        lines += ["Build-Suites:"] + sorted(suites)
        installed = [line.split(" ", 1)[1] for line in self.output(
            "dpkg-query", "-W", "-f=${db:Status-Status} ${Package}:${Architecture} (= ${Version})\n").splitlines()
            if line.startswith("installed ")]
        lines += ["Installed-Build-Depends:"] + listed(installed)
        # The packages unpacked rather than installed: each architecture's libc++.
        lines += ["Unpacked-Build-Depends:"] + listed(self.unpacked)
        # What this build made, as Debian's .buildinfo lists it: every file of
        # the release but the record itself and the checksum files.
        lines.append("Checksums-Sha256:")
        for name in self.files(self.record_name()):
            lines.append(f" {sha256(dist / name)} {(dist / name).stat().st_size} {name}")
        (dist / self.record_name()).write_text("\n".join(lines) + "\n", encoding="utf-8")

    def write_sums(self):
        """A .sha256 file beside the source archive and the record, as beside
        each package, and SHA256SUMS for every file but those."""
        for name in (self.options.archive.name, self.record_name()):
            write_sha256(self.dist / name)
        sums = "".join(f"{sha256(self.dist / name)}  {name}\n" for name in self.files())
        (self.work / "SHA256SUMS").write_text(sums, encoding="utf-8")
        shutil.move(self.work / "SHA256SUMS", self.dist / "SHA256SUMS")


def record_fields(path):
    """A build record's fields, each a list of its lines; continuation
    lines without their leading space."""
    fields, name = {}, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith(" ") and name:
            fields[name].append(line[1:])
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = [value.strip()] if value.strip() else []
    return fields


def release_record(folder):
    """The fields of a release folder's build record, or none."""
    records = sorted(Path(folder).glob("*.buildinfo"))
    return record_fields(records[0]) if records else {}


def recorded_address(fields):
    """The address a record names, or "" for none."""
    address = (fields.get("Address") or ["none"])[0]
    return "" if address == "none" else address


def write_sha256(path):
    """PATH's .sha256 file, its one line as sha256sum writes it."""
    path = Path(path)
    path.with_name(path.name + ".sha256").write_text(f"{sha256(path)}  {path.name}\n", encoding="utf-8")


def sha256(path):
    """The file's SHA-256, as sha256sum prints it."""
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def listed(items):
    """A .buildinfo's list field: one item a line, sorted, comma-separated."""
    items = sorted(items)
    return [f" {item}," for item in items[:-1]] + [f" {item}" for item in items[-1:]]


def main(options):
    if not os.environ.get("SOURCE_DATE_EPOCH"):
        sys.exit("build: SOURCE_DATE_EPOCH must be set")
    if not options.archive.is_file():
        sys.exit("build: name the source archive with --source")
    try:
        Build(options).main()
    except (BuildError, manifest.ManifestError) as error:
        sys.exit(f"build: {error}")
