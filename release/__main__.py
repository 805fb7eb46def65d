"""The release tool's command line: python3 -m release COMMAND --help.

It works on the source tree it is in.
"""

import argparse
import os
import sys

from release import apt, debs, generate, manifest, packages, rpms


def run_generate(options):
    files = generate.generated_files(manifest.SOURCE_DIR)
    stale = generate.stale_files(manifest.SOURCE_DIR, files)
    if options.check:
        if stale:
            sys.exit(f"{', '.join(stale)}: not what release.json and CMakeLists.txt give; run {generate.COMMAND}")
        return
    generate.write(manifest.SOURCE_DIR, {path: files[path] for path in stale})
    print(f"written: {', '.join(stale)}" if stale else "every generated file is up to date")


def run_query(options):
    if options.table == "version":
        print(manifest.project_version(manifest.SOURCE_DIR))
        return
    read = manifest.Manifest(manifest.SOURCE_DIR, options.debian_release)
    if options.table == "clang":
        print(read.compilers["clang"])
        return
    if not options.show:
        sys.exit(f"name the fields of the {options.table} to show with --show")
    rows = read.targets if options.table == "targets" else read.artefacts
    for line in manifest.query(rows, options.filters, options.show):
        print(line)


def run_check_program(options):
    # pyelftools and pefile only where programs are read.
    from release import binaries

    wants = binaries.Wants(static=options.static, pie=options.pie, relr=options.relr, hardened=options.hardened,
                           marking=options.marking, system_dlls=options.system_dlls)
    failures = [f"{options.program}: {problem}" for problem in binaries.check_program(options.program, wants)]
    if options.compile_commands:
        # _FORTIFY_SOURCE needs the optimiser.
        optimised = options.config in ("Release", "RelWithDebInfo", "MinSizeRel")
        failures += binaries.check_compile(options.compile_commands, options.source, options.processor,
                                           optimised, options.cxx_library)
    if failures:
        sys.exit("\n".join(failures))
    print(f"{options.program}: as it must be")


def run_check_package(options):
    formats = options.formats
    problems = formats.check(options.package, formats.wants_for(manifest.SOURCE_DIR, options.architecture))
    if problems:
        sys.exit(f"{options.package}:\n" + "\n".join(f"  {problem}" for problem in problems))


def run_check_packages(options):
    if not options.tools and (not options.in_throwaway_root or not options.folder):
        sys.exit("check-packages: give --in-throwaway-root MODULES and a DIR (it installs packages: "
                 "make runs it in the release's root)")
    packages.main(options.in_throwaway_root, options.folder, tools_only=options.tools)


def run_mirrors(options):
    from release import mirrors

    try:
        print("\n".join(mirrors.sources(options.suite, with_source=options.with_source)))
    except ValueError as error:
        sys.exit(f"mirrors: {error}")


def run_export_source(options):
    from release import source

    count = source.export(manifest.SOURCE_DIR, options.commit, options.folder)
    print(f"{count} files of {options.commit} in {options.folder}")


def run_check_source(options):
    from release import source

    found = source.differences(manifest.SOURCE_DIR, options.commit, manifest.SOURCE_DIR)
    if found:
        sys.exit(f"the tree differs from {options.commit}, so what would run is not what the release holds: "
                 + "; ".join(found[:5]) + (f" and {len(found) - 5} more" if len(found) > 5 else ""))


def run_rebuild(options):
    from release import rebuild

    rebuild.main(options)


def run_make(options):
    from pathlib import Path

    from release import make

    if len(options.folder) > 1:
        print(f"make-release: name one folder, not {len(options.folder)}: {' '.join(options.folder)}", file=sys.stderr)
        sys.exit(2)
    dist = Path(os.path.abspath(options.folder[0] if options.folder else manifest.SOURCE_DIR / "dist"))
    run = make.Run(dist=dist, check=not options.no_check and not options.target,
                   allow_missing_sources=options.allow_missing_sources, key=options.sign_with or "",
                   address=options.address, targets=options.target)
    sys.exit(make.main(run))


def run_transcripts(options):
    from release import readme

    words = options.words
    if options.place:
        if len(words) < 2:
            sys.exit("transcripts: name the README and the command that runs them")
        failures, ran = readme.run_transcripts(words[0], places=options.place.split(","), runner=words[1:])
    else:
        if not 1 <= len(words) <= 2:
            sys.exit("transcripts: name the release folder, and the README if not this tree's")
        readme_file = words[1] if len(words) == 2 else manifest.SOURCE_DIR / "README.md"
        failures, ran = readme.run_transcripts(readme_file, release=words[0])
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print(f"README's {ran} transcripts here print what it says")


def run_readme(options):
    from pathlib import Path

    from release import readme

    text = Path(options.readme).read_text(encoding="utf-8")
    if options.links:
        lines = readme.links(text)
    elif options.sh:
        lines = readme.sh_lines(text)
    elif options.block:
        lines = readme.marked_block(text, options.block)
    else:
        lines = [command for block in readme.blocks(text) for command, _ in block.steps]
    for line in lines:
        print(line)


def run_apt(options):
    if options.check:
        problems = apt.check(options.folder)
        if problems:
            sys.exit(f"{options.folder}:\n" + "\n".join(f"  {problem}" for problem in problems))
        return
    if options.sign_with:
        if not apt.sign(options.folder, options.sign_with):
            sys.exit("apt-repository: signing apt/Release failed")
        return
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        sys.exit("apt-repository: SOURCE_DATE_EPOCH must be set")
    apt.index(options.folder, epoch, options.address)


def run_build(options):
    from pathlib import Path

    from release import build

    build.main(build.Options(
        dist=Path(os.path.abspath(options.folder)), archive=Path(os.path.abspath(options.source)),
        targets=options.target, tests=not options.no_tests, allow_missing_sources=options.allow_missing_sources,
        commit=options.commit, key=options.openpgp_key, apt_repository=options.apt_repository,
        address=options.address,
        package_checks=not options.no_package_checks))


def run_hook(options):
    from pathlib import Path

    from release import hook

    hook.main(hook.Options(root=Path(options.root), archive=Path(options.archive), logs=Path(options.logs),
                           build_options=options.build_options, checks=not options.no_package_checks,
                           elsewhere=options.elsewhere))


def run_pack(options):
    import subprocess

    from release import package

    try:
        signing = None
        if options.sign_certificate or options.sign_key:
            if not (options.sign_certificate and options.sign_key):
                sys.exit("pack: code signing needs both --sign-certificate and --sign-key")
            signing = package.Signing(options.sign_certificate, options.sign_key, options.sign_password_file)
        for made in package.pack(options.build, options.folder, signing):
            print(made)
    except package.PackError as error:
        sys.exit(f"pack: {error}")
    except subprocess.CalledProcessError as error:
        sys.exit(f"pack: `{' '.join(map(str, error.cmd))}` failed with status {error.returncode}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m release", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    command = commands.add_parser(
        "generate", help="write the files that repeat release.json",
        description="Writes the presets, README's tables and the version wherever it repeats; "
                    "with --check writes nothing and fails, naming each stale file.")
    command.add_argument("--check", action="store_true", help="write nothing; fail where a file is stale")
    command.set_defaults(run=run_generate)

    command = commands.add_parser(
        "query", help="print fields of release.json's rows",
        description="Prints the fields named by --show of every row whose fields match each FIELD=VALUE, "
                    "a row a line, tab-separated (lists comma-joined, '-' for empty); "
                    "or the project's version, or the clang of the Debian release.")
    command.add_argument("table", choices=["targets", "artefacts", "version", "clang"])
    command.add_argument("filters", nargs="*", metavar="FIELD=VALUE")
    command.add_argument("--show", nargs="+", metavar="FIELD", default=[])
    command.add_argument("--debian-release", metavar="N",
                         help="read the targets for this Debian release (default: this machine's)")
    command.set_defaults(run=run_query)

    command = commands.add_parser(
        "check-program", help="check a built program, ELF or PE, and how it was compiled",
        description="Fails, naming each fault, unless the program is what the options ask for.")
    command.add_argument("program")
    command.add_argument("--static", action="store_true", help="no interpreter, no shared library")
    command.add_argument("--pie", action="store_true", help="with --static: position-independent (ELF type DYN)")
    command.add_argument("--relr", action="store_true", help="relative relocations packed (DT_RELR)")
    command.add_argument("--hardened", action="store_true",
                         help="ELF: GNU_RELRO, a stack that is not executable, BIND_NOW; "
                              "PE: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT")
    command.add_argument("--marking", action="store_true",
                         help="the control-flow marking: x86's IBT and SHSTK, AArch64's BTI and PAC")
    command.add_argument("--system-dlls", action="store_true", help="PE: imports only DLLs that Windows has")
    command.add_argument("--compile-commands", metavar="JSON",
                         help="also the hardening flags of SOURCE's command in this compile_commands.json")
    command.add_argument("--source", help="with --compile-commands: the source file")
    command.add_argument("--processor", default="", help="with --compile-commands: CMake's processor name")
    command.add_argument("--config", default="", help="with --compile-commands: the build's configuration")
    command.add_argument("--cxx-library", choices=["libstdc++", "libc++"], default="libstdc++")
    command.set_defaults(run=run_check_program)

    for kind, module, system in (("deb", debs, "Debian"), ("rpm", rpms, "RPM")):
        command = commands.add_parser(
            f"check-{kind}", help=f"check a released .{kind} against its target",
            description=f"Fails, naming each fault, unless the .{kind} is what its target asks for: "
                        + "; ".join(f"{check.name}, {check.asks}" for check in module.CHECKS)
                        + ".")
        command.add_argument("--architecture", required=True, metavar="ARCH",
                             help=f"the {system} architecture it is for, which release.json publishes a .{kind} for")
        command.add_argument("package", metavar=kind.upper())
        command.set_defaults(run=run_check_package, formats=module)

    command = commands.add_parser(
        "check-packages", help="check a release's packages by installing and running them, as root in a throwaway root",
        description="Fails, naming each fault, unless the packages in each DIR pass every check: "
                    + "; ".join(f"{name}, {asks}" for name, asks in packages.CHECKS.items())
                    + ". It installs and removes packages, so it runs as root in a root thrown away afterwards, "
                      "as make runs it. Every tool it runs must be there: what is missing fails it first.")
    command.add_argument("--in-throwaway-root", metavar="MODULES",
                         help="check, knowing the root is thrown away; MODULES holds the page test's npm packages")
    command.add_argument("--tools", action="store_true", help="check only that every tool the checks run is here")
    command.add_argument("folder", nargs="*", metavar="DIR")
    command.set_defaults(run=run_check_packages)

    command = commands.add_parser(
        "mirrors", help="print the apt sources of a Debian suite, from this machine's mirrors",
        description="Prints the apt source lines of SUITE, SUITE-updates and SUITE-security, as mmdebstrap takes "
                    "them, from the mirrors this machine's apt uses for its own Debian release; "
                    "ELABORAZIONI_MIRROR and ELABORAZIONI_SECURITY_MIRROR, where set, replace the two.")
    command.add_argument("--with-source", action="store_true", help="add the deb-src line of each")
    command.add_argument("suite", metavar="SUITE")
    command.set_defaults(run=run_mirrors)

    command = commands.add_parser(
        "export-source", help="write a commit's files, as git stores them, into a folder",
        description="Writes the commit's files into FOLDER, which must be empty, from git's own objects: "
                    "no replacement object, attribute or end-of-line conversion changes them.")
    command.add_argument("commit")
    command.add_argument("folder")
    command.set_defaults(run=run_export_source)

    command = commands.add_parser(
        "check-source", help="fail unless this tree's files are a commit's",
        description="Fails, naming them, where a file of the commit differs in this tree, blob for blob, "
                    "whatever git status says of it.")
    command.add_argument("commit")
    command.set_defaults(run=run_check_source)

    command = commands.add_parser(
        "make", help="make every download of a release, whole or not at all, in a new Debian root",
        description="Makes the release from the committed tree in a new Debian root, with the packages "
                    "release.json names, builds and tests every target there and checks the packages; DIR (default: "
                    "dist/ in the source tree) must be new or empty, and gets the release only once it is whole.")
    command.add_argument("--no-check", action="store_true", help="leave out the package checks")
    command.add_argument("--allow-missing-sources", action="store_true",
                         help="make it where the mirror lacks a C library's complete source, as sources/MISSING says")
    command.add_argument("--sign-with", metavar="KEY", help="sign SHA256SUMS and the apt repository with this key")
    command.add_argument("--address", metavar="URL", default=os.environ.get("ELABORAZIONI_ADDRESS", ""),
                         help="the address that will serve the newest release's files (default: "
                              "$ELABORAZIONI_ADDRESS): the release then holds winget's and Scoop's manifests")
    command.add_argument("--target", metavar="NAME", action="append", default=[],
                         help="build and test only this target (again for more), and check no package")
    command.add_argument("folder", nargs="*", metavar="DIR")
    command.set_defaults(run=run_make)

    command = commands.add_parser(
        "build", help="the release's build, in the root that make makes: build, test and pack every target",
        description="Builds and tests every target of release.json, fetches the sources the Linux programs "
                    "carry, packs the published targets and writes the build record and SHA256SUMS into DIR. "
                    "Run by make in its Debian root; elsewhere it gives other bytes. SOURCE_DATE_EPOCH must be set.")
    command.add_argument("--source", metavar="ARCHIVE", required=True,
                         help="the source archive this tree was unpacked from")
    command.add_argument("--target", metavar="NAME", action="append", default=[],
                         help="build only this target (again for more)")
    command.add_argument("--no-tests", action="store_true",
                         help="run no suite, and build only what is published: a rebuild of tested bytes")
    command.add_argument("--allow-missing-sources", action="store_true",
                         help="go on where the mirror lacks a source a program carries, as sources/MISSING says")
    command.add_argument("--commit", default="", help="the commit the archive was made from, for the record")
    command.add_argument("--openpgp-key", metavar="FINGERPRINT", default="",
                         help="the key that will sign the release, for the record")
    command.add_argument("--apt-repository", action="store_true", help="index the .debs as an apt repository")
    command.add_argument("--address", default="", metavar="URL",
                         help="where the release will be served: write the package managers' manifests for it")
    command.add_argument("--no-package-checks", action="store_true",
                         help="the record says that no package check ran")
    command.add_argument("folder", metavar="DIR")
    command.set_defaults(run=run_build)

    command = commands.add_parser(
        "hook", help="mmdebstrap's hook for make: the build and the package checks in the new root",
        description="Run by make as mmdebstrap's customize hook, outside ROOT: unpacks ARCHIVE in ROOT, runs "
                    "python3 -m release build there with BUILD_OPTIONS, as its own user, then the package checks, "
                    "and leaves the release in ROOT/release. SOURCE_DATE_EPOCH must be set.")
    command.add_argument("--archive", required=True, help="the source archive")
    command.add_argument("--logs", required=True, metavar="FOLDER", help="where the build's logs go, outside ROOT")
    command.add_argument("--elsewhere", action="store_true",
                         help="build in other surroundings: folder, umask, time zone, locale, user, host name")
    command.add_argument("--no-package-checks", action="store_true", help="leave out the package checks")
    command.add_argument("root", metavar="ROOT")
    command.add_argument("build_options", nargs=argparse.REMAINDER, metavar="BUILD_OPTIONS")
    command.set_defaults(run=run_hook)

    command = commands.add_parser(
        "pack", help="make the packages of one build",
        description="Makes, in DIR, every package that release.json gives the build's target, each from what "
                    "cmake --install stages, with a .sha256 file beside it; dated by SOURCE_DATE_EPOCH.")
    command.add_argument("--sign-certificate", metavar="PEM",
                         help="Windows: sign the program and the installer with this code-signing certificate")
    command.add_argument("--sign-key", metavar="PEM", help="the certificate's private key")
    command.add_argument("--sign-password-file", metavar="FILE", help="the file that holds the key's password")
    command.add_argument("build", metavar="BUILD")
    command.add_argument("folder", metavar="DIR")
    command.set_defaults(run=run_pack)

    command = commands.add_parser(
        "transcripts", help="run README's transcripts as a user types them",
        description="transcripts RELEASE [README]: each transcript of a release's files, in a new folder with them "
                    "and a user's environment; transcripts --place PLACE[,PLACE...] README RUNNER...: those of the "
                    "places named (download, source, apt-add, apt-newer, apt-remove, dnf-add, dnf-newer, "
                    "dnf-remove), each command run as RUNNER... "
                    "COMMAND with TRANSCRIPT_PLACE set to its place. Each must print what README shows.")
    command.add_argument("--place", metavar="PLACE[,PLACE...]")
    command.add_argument("words", nargs=argparse.REMAINDER, metavar="RELEASE [README] | README RUNNER...")
    command.set_defaults(run=run_transcripts)

    command = commands.add_parser(
        "readme", help="print what README holds for the checks: its transcripts' commands, or its links",
        description="Prints each command of README's transcripts, a line each; or what an option names.")
    command.add_argument("--links", action="store_true", help="its relative links")
    command.add_argument("--sh", action="store_true", help="the lines of its sh blocks")
    command.add_argument("--block", metavar="NAME", help="the lines of the block after <!-- NAME -->")
    command.add_argument("readme", nargs="?", default=manifest.SOURCE_DIR / "README.md")
    command.set_defaults(run=run_readme)

    command = commands.add_parser(
        "apt-repository", help="index a release folder's .debs as a flat apt repository, sign the index or check it",
        description="Writes apt/ in DIR, the index of the .debs at its top, dated by SOURCE_DATE_EPOCH; with "
                    "--sign-with, signs apt/Release instead (apt/InRelease, apt/Release.gpg); with --check, fails, "
                    "naming each fault, unless the index is what the release's is: "
                    + "; ".join(f"{row.name}, {row.asks}" for row in apt.CHECKS) + ".")
    how = command.add_mutually_exclusive_group()
    how.add_argument("--sign-with", metavar="KEY")
    how.add_argument("--check", action="store_true", help="check the index instead")
    command.add_argument("--address", default="", metavar="URL",
                         help="where the folder will be served: the index names the changelogs there")
    command.add_argument("folder", metavar="DIR")
    command.set_defaults(run=run_apt)

    command = commands.add_parser(
        "rebuild", help="check a release folder, then build it again from its record and compare",
        description="Checks DIR as sha256sum -c and README's per-file lines judge it, and its signature with "
                    "--key; then builds the release again in a new Debian root with exactly the package versions "
                    "its build record names, and fails, naming each file, unless every file but the record comes "
                    "out the same.")
    command.add_argument("--key", metavar="KEYS", help="the project's public key: the signature must be good")
    command.add_argument("--test", action="store_true", help="also run every target's suite")
    command.add_argument("--allow-missing-sources", action="store_true",
                         help="taken, and not needed: the record says whether a source was missing")
    command.add_argument("folder", metavar="DIR")
    command.set_defaults(run=run_rebuild)

    options = parser.parse_args(argv)
    try:
        options.run(options)
    except (manifest.ManifestError, OSError, ValueError) as error:
        sys.exit(f"{parser.prog} {options.command}: {error}")


if __name__ == "__main__":
    main()
