"""Every check of release/packages.py, seen failing on a planted fault.

Each row of PLANTED copies a package of a real release, plants one fault in
it and runs the check on it; the row passes only when the check fails and
names itself with what it must say. It installs packages and runs them
under Wine and in browsers, so it runs as the package checks do, in the
release's root, once they have passed on the release itself:

  python3 -m pytest release/tests/planted_packages.py --release DIR --modules MODULES
"""

import re
import shutil
import subprocess
import tarfile
import zipfile
from pathlib import Path

import pytest

from release import packages
from release.build import sha256
from release.manifest import Manifest, SOURCE_DIR


@pytest.fixture(scope="module")
def release(request):
    folder = request.config.getoption("--release")
    if not folder or not Path(folder, "SHA256SUMS").is_file():
        pytest.fail("give --release, a release folder, to plant the faults in")
    return Path(folder)


@pytest.fixture(scope="module")
def modules(request):
    folder = request.config.getoption("--modules")
    if not folder or not Path(folder, "puppeteer-core").is_dir():
        pytest.fail("give --modules, the node_modules folder with puppeteer-core")
    return Path(folder)


def named(release, kind, target="amd64"):
    artefact = next(row for row in Manifest(SOURCE_DIR).artefacts if row["kind"] == kind and row["target"] == target)
    return release / artefact["file"]


def with_sha256(path):
    path.with_name(path.name + ".sha256").write_text(f"{sha256(path)}  {path.name}\n")
    return path


def unpacked_tgz(release, tmp):
    """The x86-64 archive, unpacked into TMP/unpacked; its top folder."""
    tgz = named(release, "archive")
    subprocess.run(["tar", "-xzf", tgz, "-C", tmp], check=True)
    return tmp / tgz.name.removesuffix(".tar.gz")


def repacked_tgz(release, tmp, change, name=None):
    """The x86-64 archive, changed by CHANGE(its top folder) and packed
    again in TMP/out as NAME, with its .sha256; the folder that holds it."""
    tgz = named(release, "archive")
    top = unpacked_tgz(release, tmp)
    change(top)
    out = tmp / "out"
    out.mkdir()
    subprocess.run(["tar", "-C", tmp, "-czf", out / (name or tgz.name), top.name], check=True)
    with_sha256(out / (name or tgz.name))
    return out


def changed_deb(release, tmp, *command):
    """The amd64 .deb, changed by COMMAND run in its unpacked tree."""
    deb = named(release, "deb")
    tree = tmp / "tree"
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    subprocess.run(command, cwd=tree, check=True)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, tmp / deb.name], stdout=subprocess.DEVNULL,
                   check=True)
    return tmp / deb.name


def notice(release):
    with tarfile.open(named(release, "archive")) as tar:
        top = named(release, "archive").name.removesuffix(".tar.gz")
        return tar.extractfile(f"{top}/share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt").read().decode()


def i386_program(path, status):
    """A static i386 program of nine instructions' bytes that exits with
    STATUS: no newer instruction, no protection, no ABI note."""
    base, header = 0x08048000, 52 + 32
    code = b"\xbb" + status.to_bytes(4, "little") + b"\xb8\x01\x00\x00\x00\xcd\x80"
    size = header + len(code)
    elf = (b"\x7fELF\x01\x01\x01" + bytes(9)
           + (2).to_bytes(2, "little") + (3).to_bytes(2, "little") + (1).to_bytes(4, "little")
           + (base + header).to_bytes(4, "little") + (52).to_bytes(4, "little") + bytes(8)
           + (52).to_bytes(2, "little") + (32).to_bytes(2, "little") + (1).to_bytes(2, "little") + bytes(6))
    segment = b"".join(value.to_bytes(4, "little") for value in (1, 0, base, base, size, size, 5, 0x1000))
    path.write_bytes(elf + segment + code)
    path.chmod(0o755)
    return path


def below(target):
    return Manifest(SOURCE_DIR).target(target)["below"]


def release_copy(release, tmp, *names):
    """A release folder of NAMES of the release, with SHA256SUMS and the record."""
    copy = tmp / "release"
    copy.mkdir()
    for name in names:
        shutil.copy(release / name, copy)
    (copy / "SHA256SUMS").write_text("")
    return copy


# The rows' faults.

def extra_file(checks, release, tmp):
    checks.check_folder(repacked_tgz(release, tmp, lambda top: (top / "bin/extra").touch()))


def missing_file(checks, release, tmp):
    checks.check_folder(repacked_tgz(release, tmp, lambda top: (top / "share/man/man1/elaborazioni.1").unlink()))


def link_nowhere(checks, release, tmp):
    checks.readme += "\nSee [the list](NOT-THERE.md).\n"
    with tarfile.open(named(release, "archive")) as tar:
        checks.listed(named(release, "archive"), packages.tar_listing(tar))


def wrong_output(checks, release, tmp):
    def script(top):
        (top / "bin/elaborazioni").write_text("#!/bin/sh\necho 13\n")

    checks.check_folder(repacked_tgz(release, tmp, script))


def plain_program(status):
    return lambda checks, release, tmp: checks.runs(i386_program(tmp / "program", status), "i386")


def changed_byte(checks, release, tmp):
    out = repacked_tgz(release, tmp, lambda top: None)
    with open(next(out.glob("*.tar.gz")), "ab") as file:
        file.write(b"x")
    checks.check_folder(out)


def unlisted(checks, release, tmp):
    checks.check_folder(repacked_tgz(release, tmp, lambda top: None,
                                     named(release, "archive").name.replace("x86_64", "planted")))


def deb_check(*command):
    return lambda checks, release, tmp: checks.check_deb(changed_deb(release, tmp, *command), "amd64")


def rpm_check(edit, architecture="x86_64"):
    """The x86-64 .rpm, made again from its files with its build recipe changed by
    EDIT, for ARCHITECTURE, and checked."""
    def plant(checks, release, tmp):
        from release import rpms

        rpm = next(release.glob("*.x86_64.rpm"))
        tree = tmp / "rpm-tree"
        tree.mkdir()
        subprocess.run(f"rpm2cpio '{rpm}' | cpio --quiet -idm", shell=True, cwd=tree, check=True)
        text = edit(rpms.recipe(tree, SOURCE_DIR, Manifest(SOURCE_DIR, "").version))
        rpms.build_rpm(text, tree, tmp / rpm.name, architecture, 1797768000)
        checks.check_rpm(tmp / rpm.name, "amd64")
    return plant


def left_behind(checks, release, tmp):
    try:
        deb_check("sh", "-c", "echo /usr/share/doc/elaborazioni/README.md >DEBIAN/conffiles")(checks, release, tmp)
    finally:
        subprocess.run(["dpkg", "--purge", "elaborazioni"], stdout=subprocess.DEVNULL, check=True)


def libcxx_on(target):
    return lambda checks, release, tmp: checks.check_notice("notice", notice(release), target)


def apache_partial(checks, release, tmp):
    checks.check_notice("notice", notice(release).replace("   END OF TERMS AND CONDITIONS\n", ""), "amd64")


def no_sources(checks, release, tmp):
    checks.check_notice("notice", notice(release), "amd64", release_copy(release, tmp))


def missing_says_it_holds(checks, release, tmp):
    copy = release_copy(release, tmp)
    version = packages.notice_glibc(notice(release))
    upstream = version.split(":")[-1].rsplit("-", 1)[0]
    (copy / "sources").mkdir()
    (copy / "sources/MISSING").write_text(f"glibc {version}: the mirror lacks it; sources/ holds the upstream "
                                          f"source, glibc_{upstream}.orig.tar.xz, instead\n")
    checks.check_notice("notice", notice(release), "amd64", copy)


def other_c_library(checks, release, tmp):
    from debian.debfile import DebFile

    record = next(release.glob("*.buildinfo"))
    copy = release_copy(release, tmp, record.name)
    text = (copy / record.name).read_text()
    (copy / record.name).write_text(re.sub(r"^( libc6-dev:amd64) \(= [^)]*\)", r"\1 (= 0.0-0)", text, flags=re.M))
    deb = DebFile(str(named(release, "deb")))
    checks.check_c_library("deb", deb.debcontrol(), notice(release), copy)


def unsummed(checks, release, tmp):
    tgz = named(release, "archive")
    copy = release_copy(release, tmp, tgz.name, f"{tgz.name}.sha256")
    checks.check_checksums(copy)


def stale_apt_index(checks, release, tmp):
    deb = named(release, "deb")
    copy = release_copy(release, tmp, deb.name)
    subprocess.run(["/usr/bin/python3", "-P", "-m", "release", "apt-repository", copy], cwd=SOURCE_DIR,
                   env={"PYTHONPATH": str(SOURCE_DIR), "SOURCE_DATE_EPOCH": "0", "PATH": packages.USER_PATH},
                   check=True)
    shutil.copy(changed_deb(release, tmp, "sed", "-i", "s/^Section: utils$/Section: misc/", "DEBIAN/control"), copy)
    checks.check_apt_index(copy)


def lacks_a_package(checks, release, tmp):
    out = repacked_tgz(release, tmp, lambda top: None)
    (out / "SHA256SUMS").write_text(f"{sha256(next(out.glob('*.tar.gz')))}  {named(release, 'archive').name}\n")
    checks.check_folder(out)


def not_a_program(checks, release, tmp):
    (tmp / "elaborazioni.exe").write_text("not a program\n")
    checks.runs_windows(tmp / "elaborazioni.exe")


def web_folder(release, tmp):
    zip_path = named(release, "web", "wasm")
    subprocess.run(["unzip", "-q", zip_path, "-d", tmp], check=True)
    return zip_path.name.removesuffix(".zip")


def web_notices(checks, release, tmp):
    top = web_folder(release, tmp)
    path = tmp / top / "THIRD-PARTY-NOTICES.txt"
    path.write_text(path.read_text().replace("wasi-libc", "a C library"))
    checks.check_web_notices(tmp, top)


def launcher(checks, release, tmp):
    top = web_folder(release, tmp)
    (tmp / top / "elaborazioni").write_text("#!/bin/sh\necho 13\n")
    checks.check_launcher(tmp, top)


def broken_page(checks, release, tmp):
    top = web_folder(release, tmp)
    for module in (tmp / top).rglob("*.wasm"):
        module.write_bytes(b"\0asm")
    checks.check_served_page(tmp, top, modes=[("chromium", "suspends")])


def edited_page(name, pattern, replacement):
    """The page with PATTERN in its file NAME replaced."""
    def plant(checks, release, tmp):
        top = web_folder(release, tmp)
        path = tmp / top / name
        text = path.read_text(encoding="utf-8")
        assert re.search(pattern, text), f"{name} has no {pattern}"
        path.write_text(re.sub(pattern, replacement, text), encoding="utf-8")
        checks.check_served_page(tmp, top, modes=[("chromium", "suspends")])
    return plant


INSTALLED = {}
ENVIRONMENT = packages.ENVIRONMENT_KEY.removeprefix("HKLM\\")


def planted_installer(checks, release, tmp):
    """An installer that puts the program and its shortcut under Program
    Files (x86), with no uninstaller, uninstall entry or version details,
    and its folder on a PATH read into one NSIS string, which a long PATH
    does not fit; installed under Wine once for every row that reads it."""
    if "failures" not in INSTALLED:
        zip_path = named(release, "zip", "mingw")
        with zipfile.ZipFile(zip_path) as archive:
            archive.extractall(tmp)
        program = next(tmp.glob("*/bin/elaborazioni.exe"))
        installer = named(release, "installer", "mingw")
        folder = checks.artefact(installer.name)["start_menu_folder"]
        (tmp / "planted.nsi").write_text(
            f'Unicode true\nName "elaborazioni"\nOutFile "{tmp}/planted.exe"\n'
            'InstallDir "$PROGRAMFILES32\\elaborazioni"\nRequestExecutionLevel admin\n'
            f'Section\n  SetOutPath "$INSTDIR\\bin"\n  File "{program}"\n  SetShellVarContext all\n'
            f'  CreateDirectory "$SMPROGRAMS\\{folder}"\n'
            f'  CreateShortCut "$SMPROGRAMS\\{folder}\\elaborazioni.lnk" "$INSTDIR\\bin\\elaborazioni.exe"\n'
            f'  ReadRegStr $0 HKLM "{ENVIRONMENT}" "Path"\n'
            f'  WriteRegExpandStr HKLM "{ENVIRONMENT}" "Path" "$0;$INSTDIR\\bin"\n'
            'SectionEnd\n')
        subprocess.run(["makensis", "-V2", tmp / "planted.nsi"], check=True)
        checks.check_installer(tmp / "planted.exe", listed_as=installer.name)
        INSTALLED["failures"] = list(checks.failures)
    checks.failures = list(INSTALLED["failures"])


def changed_manifest(checks, release, tmp):
    folder = tmp / "release"
    folder.mkdir()
    for path in [*release.glob("*.buildinfo"), *release.glob("*-Windows-*.exe"), *release.glob("*-Windows-*.zip")]:
        shutil.copy(path, folder)
    for name in ("winget", "scoop"):
        shutil.copytree(release / name, folder / name)
    scoop = folder / "scoop/elaborazioni.json"
    scoop.write_text(re.sub(r'"hash": "[0-9a-f]{64}"', f'"hash": "{"0" * 64}"', scoop.read_text()))
    checks.check_managers(folder)


def changed_image(checks, release, tmp):
    folder = tmp / "release"
    shutil.copytree(release, folder, ignore=shutil.ignore_patterns("sources", "*.deb", "*.exe", "*.zip"))
    packages.change_byte(next(folder.glob("*-oci.tar")))
    checks.check_image(folder)


def signed_by_another(checks, release, tmp):
    with zipfile.ZipFile(named(release, "zip", "mingw")) as archive:
        archive.extractall(tmp)
    program = next(tmp.glob("*/bin/elaborazioni.exe"))
    packages.make_certificate(tmp / "ours.pem", tmp / "ours-key.pem", "elaborazioni signing test")
    packages.make_certificate(tmp / "other.pem", tmp / "other-key.pem", "another signer")
    subprocess.run(["osslsigncode", "sign", "-certs", tmp / "other.pem", "-key", tmp / "other-key.pem", "-in",
                    program, "-out", tmp / "signed.exe"], capture_output=True, check=True)
    checks.check_signed(tmp / "signed.exe", tmp / "ours.pem")


# check | what it must say | the fault
PLANTED = [
    ("contents", "holds what release.json does not list: elaborazioni-", extra_file),
    ("contents", "lacks what release.json says it holds: elaborazioni-", missing_file),
    ("links", "links to NOT-THERE.md, which the package does not hold", link_nowhere),
    ("runs", "wrote: b'13\\n'", wrong_output),
    ("hardened", "lacks protections", plain_program(0)),
    ("kernel", "its ABI note names Linux ''", plain_program(0)),
    ("floor", f"ran on {below('i386')} (status 0)", plain_program(0)),
    ("floor", f"ran on {below('i386')} (status 1)", plain_program(1)),
    ("sha256", "does not match its .sha256 file", changed_byte),
    ("unlisted", "a package that release.json does not list", unlisted),
    ("lintian", "lintian finds fault with", deb_check("sed", "-i", "s/^Section: utils$/Section: no-such-section/",
                                                      "DEBIAN/control")),
    ("deb-file", "its Architecture is i386, not its target's", deb_check("sed", "-i", "s/^Architecture: amd64$/"
                                                                         "Architecture: i386/", "DEBIAN/control")),
    ("manual", "'man -L it elaborazioni' does not show the manual page with its DESCRIZIONE",
     deb_check("cp", "usr/share/man/man1/elaborazioni.1.gz", "usr/share/man/it/man1/elaborazioni.1.gz")),
    ("removal", "dpkg -r left /usr/share/doc/elaborazioni/README.md behind", left_behind),
    ("rpmlint", "rpmlint finds fault with", rpm_check(lambda text: text.replace("License: MIT", "License: Nonsense"))),
    ("rpm-file", "its architecture is i686, not x86_64", rpm_check(lambda text: text, "i686")),
    # A script that changes a file once it is installed.
    ("rpm-verify", "rpm -V finds", rpm_check(lambda text: text.replace("%files", (
        '%post -p <lua>\nlocal f = io.open("/usr/share/doc/elaborazioni/README.md", "a")\nf:write("changed")\n'
        'f:close()\n\n%files')))),
    ("notice-libcxx", "its notice names libc++, which its target does not link", libcxx_on("s390x")),
    ("notice-apache", "does not hold the Apache License, version 2.0, whole", apache_partial),
    ("notice-sources", "its notice says sources/ holds libc++'s source", no_sources),
    ("missing-holds", "sources/MISSING says sources/ holds glibc_", missing_says_it_holds),
    ("c-library", "its row links Debian's glibc 0.0-0", other_c_library),
    ("checksums", "SHA256SUMS does not list elaborazioni-", unsummed),
    ("transcripts", "README's transcript needs", unsummed),
    ("apt-index", "apt/Packages does not index the release's .debs as they are: ", stale_apt_index),
    ("complete", "the release lacks elaborazioni_", lacks_a_package),
    ("windows-runs", "elaborazioni.exe did not run", not_a_program),
    ("web-notices", "its notices name no wasi-libc", web_notices),
    ("launcher", "with arguments: status 0, wrote b'13\\n'", launcher),
    ("page", "the page in chromium (suspends)", broken_page),
    ("page", "the page has no heading", edited_page("index.html", r"<h1>.*</h1>", "")),
    ("page", "after the end the instructions do not say", edited_page("main.js", r"terminato: ", "")),
    ("page", "taller than its 3 lines and one more",
     edited_page("index.html", r"min-height: [0-9]+lh", "min-height: 12lh")),
    ("page", "without preloading it", edited_page("index.html", r'<link rel="modulepreload" href="main.js">', "")),
    ("installer-folder", "the installer put files under 'C:\\Program Files (x86)'", planted_installer),
    ("upgrade", "the older version's files are still there after the upgrade", planted_installer),
    ("shortcuts", "the Start-menu shortcut points to 'C:\\Program Files (x86)", planted_installer),
    ("uninstall-entry", "does not name version", planted_installer),
    ("uninstall", "uninstalling left files behind", planted_installer),
    ("path", "after the removal the system PATH is", planted_installer),
    ("long-path", "the installer changed a system PATH of", planted_installer),
    ("quiet-uninstall", "the uninstall entry has no QuietUninstallString", planted_installer),
    ("installer-version", "'s version details are", planted_installer),
    ("signature", "the signature does not verify", signed_by_another),
    ("managers", "scoop/elaborazioni.json is not the manifest of the release's packages", changed_manifest),
    ("image", "is not the image made from the release's archives", changed_image),
]


@pytest.mark.parametrize("check, message, plant", PLANTED,
                         ids=[f"{check}-{number}" for number, (check, _, _) in enumerate(PLANTED)])
def test_planted_fault_fails_its_check(check, message, plant, release, modules, tmp_path):
    checks = packages.Packages(modules, tmp_path)
    plant(checks, release, tmp_path)
    said = [text for name, text in checks.failures if name == check]
    assert any(message in text for text in said), f"{check} did not say '{message}': {checks.failures}"


def test_every_check_has_a_planted_fault():
    assert sorted(packages.CHECKS) == sorted({check for check, _, _ in PLANTED})
