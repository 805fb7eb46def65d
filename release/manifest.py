"""release.json, the release's one description, read and checked.

Each target row gets, beside its own fields, LIBC (host, multiarch or
cross: what its program links on the Debian release read for), PROCESSOR
(its triplet's first part) and its packages with the compilers' versions
filled in. Each artefact row is one file of the release, for one published
target of its system (a .deb or .rpm for each architecture in the target's
deb_runs_on or rpm_runs_on); its HOLDS takes in the documents every package holds.
"""

import json
import re
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent


class ManifestError(Exception):
    """release.json, or what it is read with, does not hold together."""


def project_version(source_dir=SOURCE_DIR):
    """The version that CMakeLists.txt's project() names."""
    text = (Path(source_dir) / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+)", text)
    if not match:
        raise ManifestError("CMakeLists.txt's project() names no VERSION")
    return match.group(1)


def host_debian_release(os_release="/etc/os-release"):
    """This machine's Debian release, "unknown" for an unnumbered one, or
    "" on another system."""
    try:
        text = Path(os_release).read_text(encoding="utf-8")
    except OSError:
        return ""
    fields = dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', text, re.M))
    if fields.get("ID") != "debian":
        return ""
    match = re.match(r"[0-9]+", fields.get("VERSION_ID", ""))
    return match.group(0) if match else "unknown"


def libc_for(debian_libc_from, release):
    """What a program links on a Debian release: the host's own; from the
    release its target names on, Debian's for its architecture, which
    follows the security updates; else the cross compiler's."""
    if debian_libc_from == "host":
        return "host"
    if debian_libc_from.isdigit() and release.isdigit() and int(release) >= int(debian_libc_from):
        return "multiarch"
    return "cross"


class Manifest:
    """release.json as read for one Debian release."""

    def __init__(self, source_dir=SOURCE_DIR, debian_release=None):
        self.source_dir = Path(source_dir)
        with open(self.source_dir / "release.json", encoding="utf-8") as file:
            self.data = json.load(file)
        self.version = project_version(self.source_dir)
        self.debian = self.data["debian"]
        if debian_release is None:
            debian_release = host_debian_release()
        self.release = debian_release
        compilers = self.debian["compilers"].get(debian_release)
        if debian_release and compilers is None:
            raise ManifestError(
                f"release.json gives no compilers for Debian {debian_release} "
                f"(--debian-release can name one it does, such as {next(iter(self.debian['compilers']))})")
        self.compilers = compilers or {"gcc": "", "clang": ""}
        self.targets = [self._target(row) for row in self.data["targets"]]
        self.artefacts = [
            self._artefact(row, target, arch)
            for row in self.data["artefacts"]
            for target in self.targets
            if target["system"] == row["system"] and target["publish"]
            for arch in architectures(row, target)
        ]

    def _fill(self, text):
        return text.replace("@gcc@", self.compilers["gcc"]).replace("@clang@", self.compilers["clang"])

    def _target(self, row):
        target = dict(row)
        target["libc"] = libc_for(row["debian_libc_from"], self.release)
        packages = list(row["packages"])
        if target["libc"] == "multiarch":
            arch = row["debian"]
            packages += [f"libc6-dev:{arch}", f"libstdc++-@gcc@-dev:{arch}", f"libgcc-@gcc@-dev:{arch}"]
        target["packages"] = [self._fill(package) for package in packages]
        target["processor"] = row["triplet"].split("-")[0]
        # Where README names a published program's oldest processor (not
        # the architecture's baseline, "any ..."), the checks run it there
        # and on the model below: that model is among its cpus, and below
        # names one.
        oldest = row.get("oldest_processor", "")
        if (row["publish"] and oldest and not oldest.startswith("any ")
                and (row["oldest_cpu"] not in row["cpus"] or not row["below"])):
            raise ManifestError(
                f"release.json: target {row['name']}'s oldest processor is {oldest}: "
                "its cpus must hold its model, oldest_cpu, and below the model under it")
        return target

    def _artefact(self, row, target, arch):
        # A .deb or .rpm for each architecture its target's row names.
        debian = arch if row["kind"] == "deb" else target["debian"]
        rpm = arch if row["kind"] == "rpm" else ""

        def fill(text):
            text = text.replace("@debian@", debian).replace("@rpm@", rpm).replace("@processor@", target["processor"])
            return text.replace("@version@", self.version)

        artefact = {key: fill(value) if isinstance(value, str) else value for key, value in row.items()}
        artefact["holds"] = [fill(path) for path in row["holds"]]
        artefact["target"] = target["name"]
        artefact["debian"] = debian
        if rpm:
            artefact["rpm"] = rpm
        # One folder for the documents, or one for each.
        folders = row["documents_in"]
        if isinstance(folders, str):
            folders = dict.fromkeys(self.data["documents"], folders)
        artefact["holds"] += [f"{folders[name]}/{name}" if folders[name] else name for name in self.data["documents"]]
        # What a per-target package runs on is the target's to say.
        runs_on = target.get(f"{row['kind']}_runs_on")
        if isinstance(runs_on, dict):
            runs_on = runs_on[arch]
        if runs_on is not None:
            artefact["runs_on"] = runs_on
        return artefact

    def folder(self, target):
        """The folder that the target's archive holds, its version left as
        @version@ for the build to fill in, or ""."""
        for row in self.data["artefacts"]:
            if row["system"] == target["system"] and target["publish"] and row["top"]:
                return row["top"].replace("@processor@", target["processor"])
        return ""

    def target(self, name):
        for target in self.targets:
            if target["name"] == name:
                return target
        raise ManifestError(f"release.json has no target '{name}'")

    def root_packages(self):
        """The packages of the release's root: each target's, then those
        that build, pack and check them, each once."""
        packages = [package for target in self.targets for package in target["packages"]]
        return list(dict.fromkeys(packages + self.debian["root"]))

    def libcxx_architectures(self):
        """The architectures whose libc++ the release's build unpacks."""
        return sorted({target["libcxx"] for target in self.targets if target["libcxx"]})


def architectures(row, target):
    """A package for each architecture its target's KIND_runs_on maps to
    a text, or one."""
    runs_on = target.get(f"{row['kind']}_runs_on")
    return list(runs_on) if isinstance(runs_on, dict) else [target["debian"]]


def printed(value):
    """A field as the query prints it: lists comma-joined, booleans true or
    false, "-" for empty."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, list):
        value = ",".join(value)
    return value or "-"


def query(rows, filters, fields):
    """The FIELDs of every row whose fields match each FIELD=VALUE filter,
    a row a line, tab-separated."""
    known = set().union(*(row.keys() for row in rows)) if rows else set()
    wanted = [filter_.split("=", 1) for filter_ in filters]
    for field in [name for name, *_ in wanted] + list(fields):
        if field.lower() not in known:
            raise ManifestError(f"release.json's rows have no field '{field}'")
    lines = []
    for row in rows:
        if all(len(pair) == 2 and printed(row.get(pair[0].lower(), "")) == pair[1] for pair in wanted):
            lines.append("\t".join(printed(row.get(field.lower(), "")) for field in fields))
    return lines
