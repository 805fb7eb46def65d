"""The files that repeat what release.json and CMakeLists.txt say.

Each target's presets, with every value its build needs, so that CMake
reads no JSON; README's download, architecture and Windows tables and the
version in its file names; and the version in web/package.json and its
lock file. Every file is worked out before any is written.
"""

import json
import re
from pathlib import Path

from release import readme
from release.manifest import Manifest, ManifestError, libc_for

COMMAND = "python3 -m release generate"

# The hidden presets of cmake/presets/bases.json that a target's configure
# and test presets inherit, by its system, and what its name says of it.
BASES = {
    "linux": ("linux", "base", "the release build, tested under qemu-user where it is cross-compiled"),
    "windows": ("windows", "windows", "the release build, tested under Wine"),
    "wasi": ("wasi", "base", "the release build, tested under Node.js"),
}


def target_presets(manifest):
    """cmake/presets/targets.json: a configure, build, test and workflow
    preset for each target, and the compilers of each Debian release."""
    compilers = manifest.debian["compilers"]
    configure = [{
        "name": "compilers",
        "hidden": True,
        "cacheVariables": {
            "ELABORAZIONI_GCC_VERSIONS": ";".join(f"{release}:{c['gcc']}" for release, c in compilers.items()),
            "ELABORAZIONI_CLANG_VERSIONS": ";".join(f"{release}:{c['clang']}" for release, c in compilers.items()),
        },
    }]
    build, test, workflow = [], [], []
    for row, target in zip(manifest.data["targets"], manifest.targets):
        name = target["name"]
        configure_base, test_base, built = BASES[target["system"]]
        configure.append({
            "name": name,
            "displayName": f"{target['description']}: {built}",
            "inherits": [configure_base, "compilers"],
            "cacheVariables": {
                "ELABORAZIONI_TARGET": name,
                "ELABORAZIONI_TRIPLET": target["triplet"],
                "ELABORAZIONI_EMULATOR": target["emulator"],
                "ELABORAZIONI_CPU": target["cpus"][0] if target["cpus"] else "",
                "ELABORAZIONI_LIBC": ";".join(f"{release}:{libc_for(row['debian_libc_from'], release)}"
                                              for release in compilers),
                "ELABORAZIONI_LIBCXX": target["libcxx"],
                "ELABORAZIONI_PACKAGES": ";".join(row["packages"]),
                "ELABORAZIONI_PACKAGE_FOLDER": manifest.folder(target),
            },
        })
        build.append({"name": name, "configurePreset": name})
        test.append({"name": name, "inherits": test_base, "configurePreset": name})
        workflow.append({
            "name": name,
            "steps": [{"type": step, "name": name} for step in ("configure", "build", "test")],
        })
    presets = {
        "version": 6,
        "vendor": {"elaborazioni": {"generated": f"from release.json by {COMMAND}"}},
        "include": ["bases.json"],
        "configurePresets": configure,
        "buildPresets": build,
        "testPresets": test,
        "workflowPresets": workflow,
    }
    return json.dumps(presets, indent=2) + "\n"


def readme_tables(manifest):
    """README's generated tables, by their markers' names."""
    release = manifest.release
    downloads = ["| file | runs on |", "| --- | --- |"]
    downloads += [f"| `{a['file']}` | {a['runs_on']} |" for a in manifest.artefacts]
    row = manifest.data["image"]
    downloads.append(f"| `{row['file'].replace('@version@', manifest.version)}` | {row['runs_on']} |")
    architectures = [
        "| architecture | oldest processor | oldest kernel | address-space randomisation |"
        " C library inside |",
        "| --- | --- | --- | --- | --- |",
    ]
    for target in manifest.targets:
        if target["system"] != "linux" or not target["publish"]:
            continue
        if target["libc"] == "cross":
            libc = (f"no: static at a fixed address | glibc of Debian {release}'s cross compiler, which does not follow"
                    " the security updates")
        else:
            libc = f"yes: static position-independent | Debian {release}'s glibc, with its security updates"
        architectures.append(
            f"| {target['architecture']} | {target['oldest_processor']} | {target['oldest_kernel']} | {libc} |")
    # What the Windows packages give a user to find: the installer's
    # Start-menu folder and entries and its Settings > Apps entry, the
    # ZIP's program.
    windows = ["| package | what you find |", "| --- | --- |"]
    for artefact in manifest.artefacts:
        if artefact["kind"] == "installer":
            entries = "` and `".join(artefact["start_menu"])
            windows.append(
                f"| `{artefact['file']}` | in the Start menu, a folder `{artefact['start_menu_folder']}`"
                f" with the entries `{entries}`; in Settings > Apps, `{artefact['apps_entry']}` |")
        elif artefact["kind"] == "zip":
            program = next(path for path in artefact["holds"] if re.fullmatch(r"bin/.*\.exe", path))
            program = f"{artefact['top']}/{program}".replace("/", "\\")
            windows.append(f"| `{artefact['file']}` | the program, `{program}`, in the folder it is unpacked into |")
    return {"downloads": downloads, "architectures": architectures, "windows": windows}


def readme_text(manifest, text):
    for name, rows in readme_tables(manifest).items():
        try:
            text = readme.replace_section(text, name, rows, COMMAND)
        except ValueError as error:
            raise ManifestError(error) from None
    # File names that carry the version.
    return re.sub(r"(elaborazioni[-_:])[0-9]+\.[0-9]+\.[0-9]+([-_.]|$)", rf"\g<1>{manifest.version}\g<2>", text,
                  flags=re.M)


def npm_file(version, text):
    """package.json or its lock file with the page's version: only the value
    changes, as npm writes them."""
    text = re.sub(r'(\n  "version": )"[^"]*"', rf'\g<1>"{version}"', text, count=1)
    return re.sub(r'(\n    "": {\n      "name": "[^"]*",\n      "version": )"[^"]*"', rf'\g<1>"{version}"', text)


def generated_files(source_dir):
    """Each generated file's path under the source folder, and its text."""
    source_dir = Path(source_dir)
    # README describes the release, built on release.json's Debian release.
    with open(source_dir / "release.json", encoding="utf-8") as file:
        release = json.load(file)["debian"]["release"]
    manifest = Manifest(source_dir, release)
    # The changelog is written by hand: its newest entry must be this version.
    changelog = (source_dir / "packaging/debian/changelog").read_text(encoding="utf-8")
    if not re.match(rf"[^ ]+ \({re.escape(manifest.version)}\)", changelog):
        raise ManifestError(f"packaging/debian/changelog: its newest entry is not version {manifest.version}: add one")

    def current(path):
        return (source_dir / path).read_text(encoding="utf-8")

    return {
        "cmake/presets/targets.json": target_presets(manifest),
        "README.md": readme_text(manifest, current("README.md")),
        "web/package.json": npm_file(manifest.version, current("web/package.json")),
        "web/package-lock.json": npm_file(manifest.version, current("web/package-lock.json")),
    }


def stale_files(source_dir, files):
    """The generated files whose text on disk differs."""
    def differs(path, text):
        try:
            return (Path(source_dir) / path).read_text(encoding="utf-8") != text
        except FileNotFoundError:
            return True

    return [path for path, text in files.items() if differs(path, text)]


def write(source_dir, files):
    """Writes each file whole: a new file beside it, renamed over it."""
    for path in files:
        target = Path(source_dir) / path
        part = target.with_name(target.name + ".new")
        part.write_text(files[path], encoding="utf-8")
        part.replace(target)
