"""A signed release as its users meet it, and what it says it ran.

README's commands that verify SHA256SUMS.asc with the project's key and
then the files with SHA256SUMS, as they are written there, run as a user in
a copy of the release, with KEYS in the user's home. They must pass, name
the signer's fingerprint and leave the folder as the release gives it, for
the rebuild; they must fail when one byte of SHA256SUMS changes
(the signature) or of a package (the checksum), and for a key revoked
after it signed, as the rebuild's --key must; a signature made while its
key was valid must pass after the key expired. Each of these checks is
also seen failing on commands planted to pass what they must refuse. The
record names every suite and the package checks; the rebuild stops at
once on a folder that is not the release, and names a version the mirror
lacks.

  python3 -m pytest release/tests/signed_release.py --release DIR --keys KEYS --log LOG

KEYS is the public key SHA256SUMS.asc was made with; LOG, python3 -m
release make's output for the release.
"""

import hashlib
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from release import readme
from release.manifest import SOURCE_DIR, Manifest
from release.packages import change_byte

CHECKSUMS = "sha256sum --ignore-missing -c SHA256SUMS"
# The GnuPG homes of the keys made here, whose agents go with the tests.
HOMES = []


@pytest.fixture(scope="module", autouse=True)
def no_agent_left():
    yield
    for home in HOMES:
        subprocess.run(["gpgconf", "--kill", "all"], env={**os.environ, "GNUPGHOME": str(home)}, capture_output=True)


@pytest.fixture(scope="module")
def release(request):
    folder = request.config.getoption("--release")
    if not folder or not Path(folder, "SHA256SUMS.asc").is_file():
        pytest.fail("give --release, a signed release folder")
    return Path(folder).resolve()


@pytest.fixture(scope="module")
def keys(request):
    path = request.config.getoption("--keys")
    if not path or not Path(path).is_file():
        pytest.fail("give --keys, the public key the release was signed with")
    return Path(path).resolve()


def user_runs(folder, commands, home):
    """The commands in FOLDER, in turn, as a user runs them, with the
    folder's key as KEYS in a new home, up to the first that fails: whether
    all passed, and their output."""
    shutil.rmtree(home, ignore_errors=True)
    home.mkdir()
    shutil.copy(user_keys(folder), home / "KEYS")
    output = ""
    for command in commands:
        result = readme.as_user(folder, command, home)
        output += result.stdout
        if result.returncode:
            return False, output
    return True, output


def user_keys(folder):
    """Where the user's KEYS for the release in FOLDER is kept here."""
    return folder.with_name(f"{folder.name}-KEYS")


def copy(release, keys, folder):
    """A copy of the release, and the user's copy of the key."""
    shutil.copytree(release, folder)
    shutil.copy(keys, user_keys(folder))
    return folder


def signed_by(release, work, name, *options):
    """A copy of the release signed by a new key of its own, made and used
    with OPTIONS; its folder and the key's GnuPG home. The user's KEYS
    holds the key."""
    home = work / f"gnupg-{name}"
    home.mkdir(mode=0o700)
    HOMES.append(home)
    gpg = ["gpg", "--batch", "--passphrase", "", *options]
    env = {**os.environ, "GNUPGHOME": str(home)}
    subprocess.run([*gpg, "--quick-gen-key", f"{name} <{name}@example.invalid>", "ed25519", "sign", "1d"], env=env,
                   capture_output=True, check=True)
    folder = work / name
    shutil.copytree(release, folder)
    subprocess.run([*gpg, "--yes", "--armor", "--detach-sign", "-o", folder / "SHA256SUMS.asc", folder / "SHA256SUMS"],
                   env=env, capture_output=True, check=True)
    export_keys(folder, env)
    return folder, env


def export_keys(folder, env):
    """The user's KEYS for FOLDER: the public keys of ENV's home, as it has
    them now."""
    user_keys(folder).write_bytes(subprocess.run(["gpg", "--batch", "--armor", "--export"], env=env,
                                                 capture_output=True, check=True).stdout)


def revoke(folder, env):
    """The key of ENV's home revoked, with the revocation gpg made with it,
    and KEYS as the home then has it."""
    home = Path(env["GNUPGHOME"])
    certificate = next((home / "openpgp-revocs.d").glob("*.rev")).read_text().replace(":-----BEGIN", "-----BEGIN")
    subprocess.run(["gpg", "--batch", "--import"], input=certificate, text=True, env=env, capture_output=True,
                   check=True)
    export_keys(folder, env)


def fingerprint(keys):
    shown = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", keys], capture_output=True, text=True,
                           check=True).stdout
    return re.search(r"^fpr:+([0-9A-F]+):", shown, re.M)[1]


# The checks, each of the commands VERIFY and CHECKSUMS: what is wrong, or None.

def names_the_signer(release, keys, work, verify, checksums):
    folder = copy(release, keys, work / "release")
    passed, output = user_runs(folder, verify, work / "home")
    if not passed:
        return f"README's '{'; '.join(verify)}' fails: {output}"
    if "Good signature" not in output or fingerprint(keys) not in output:
        return f"gpgv does not say the signature is good and made with {fingerprint(keys)}: {output}"
    passed, output = user_runs(folder, [checksums], work / "home")
    return None if passed else f"README's '{checksums}' fails: {output}"


def leaves_the_folder(release, keys, work, verify, checksums):
    folder = copy(release, keys, work / "release")
    user_runs(folder, [*verify, checksums], work / "home")
    added = sorted(set(path.name for path in folder.iterdir()) - set(path.name for path in release.iterdir()))
    return f"README's commands leave {', '.join(added)} in the release's folder, which the rebuild refuses" \
        if added else None


def refuses_changed_sums(release, keys, work, verify, checksums):
    folder = copy(release, keys, work / "changed-sums")
    change_byte(folder / "SHA256SUMS")
    passed, output = user_runs(folder, verify, work / "home")
    return f"README's commands accept a changed SHA256SUMS: {output}" if passed else None


def refuses_changed_package(release, keys, work, verify, checksums):
    folder = copy(release, keys, work / "changed-package")
    package = sorted(folder.glob("*.deb"))[0]
    change_byte(package)
    if not user_runs(folder, verify, work / "home")[0]:
        return "README's commands reject SHA256SUMS itself"
    passed, output = user_runs(folder, [checksums], work / "home")
    return f"README's '{checksums}' accepts a changed {package.name}: {output}" if passed else None


def refuses_revoked_key(release, keys, work, verify, checksums):
    folder, env = signed_by(release, work, "revoked")
    revoke(folder, env)
    passed, output = user_runs(folder, verify, work / "home")
    return f"README's commands accept a signature by a revoked key: {output}" if passed else None


def takes_expired_key(release, keys, work, verify, checksums):
    folder, _ = signed_by(release, work, "expired", "--faked-system-time", "20200101T000000")
    passed, output = user_runs(folder, verify, work / "home")
    return None if passed else f"README's commands refuse a signature made while its key was valid: {output}"


CHECKS = [names_the_signer, leaves_the_folder, refuses_changed_sums, refuses_changed_package, refuses_revoked_key,
          takes_expired_key]


def readme_commands():
    lines = readme.sh_lines((SOURCE_DIR / "README.md").read_text(encoding="utf-8"))
    return [line for line in lines if re.match(r"(gpg|gpgv) ", line)], CHECKSUMS


def test_readme_gives_the_commands():
    verify, _ = readme_commands()
    assert verify, "README gives no gpg or gpgv command"
    assert CHECKSUMS in (SOURCE_DIR / "README.md").read_text(encoding="utf-8"), f"README does not give '{CHECKSUMS}'"


@pytest.mark.parametrize("check", CHECKS, ids=[check.__name__ for check in CHECKS])
def test_readme_commands(check, release, keys, tmp_path):
    verify, checksums = readme_commands()
    assert check(release, keys, tmp_path, verify, checksums) is None


def dearmor(verify):
    return [line for line in verify if line.startswith("gpg --dearmor")]


GPGV = "gpgv --keyring ~/elaborazioni-keyring.gpg SHA256SUMS.asc SHA256SUMS"
# The check | commands planted to pass what it must refuse, from README's
PLANTED = [
    (names_the_signer, lambda verify, checksums: (dearmor(verify) + [f"{GPGV} 2>/dev/null; echo Good signature"],
                                                  checksums)),
    (leaves_the_folder, lambda verify, checksums: (["gpg --dearmor <~/KEYS >elaborazioni-keyring.gpg",
                                                    GPGV.replace("~/", "./")], checksums)),
    (refuses_changed_sums, lambda verify, checksums: (dearmor(verify) + [f"{GPGV} || true"], checksums)),
    (refuses_changed_package, lambda verify, checksums: (verify, f"{checksums} || true")),
    (refuses_revoked_key, lambda verify, checksums: (dearmor(verify) + [GPGV], checksums)),
    (takes_expired_key, lambda verify, checksums: (dearmor(verify) + [f"{GPGV} --status-fd 1 | grep -q GOODSIG"],
                                                   checksums)),
]


@pytest.mark.parametrize("check, plant", PLANTED, ids=[check.__name__ for check, _ in PLANTED])
def test_planted_commands_fail_the_check(check, plant, release, keys, tmp_path):
    assert check(release, keys, tmp_path, *plant(*readme_commands())) is not None


def test_every_check_has_a_planted_fault():
    assert sorted(check.__name__ for check in CHECKS) == sorted(check.__name__ for check, _ in PLANTED)


def test_the_rebuild_key_refuses_a_revoked_key(release, tmp_path):
    folder, env = signed_by(release, tmp_path, "revoked")
    revoke(folder, env)
    result = subprocess.run(["python3", "-m", "release", "rebuild", "--key", user_keys(folder), folder],
                            cwd=SOURCE_DIR, capture_output=True, text=True)
    assert result.returncode and "that is not revoked" in result.stdout + result.stderr, result.stderr[-500:]


def test_the_record_says_what_ran(release, request):
    record = next(release.glob("*.buildinfo")).read_text(encoding="utf-8")
    # Every target, published or not, was built and tested in the root.
    for target in Manifest(SOURCE_DIR).targets:
        assert re.search(rf"^ {target['name']}: 100% tests passed, 0 tests failed out of [1-9]", record, re.M), \
            f"the record names no passed suite of {target['name']}"
    assert "\nPackage-Checks: python3 -m release check-packages, passed before the release was published\n" in record
    log = request.config.getoption("--log")
    assert log and "Package checks: passed" in Path(log).read_text().split("\n"), \
        "the release's output does not say the package checks passed"


def edited_record(folder, deb):
    record = next(folder.glob("*.buildinfo"))
    record.write_text(re.sub(rf"^ [0-9a-f]{{64}}( [0-9]+ {re.escape(deb)})$", " " + "0" * 64 + r"\1",
                             record.read_text(), flags=re.M))


def line_gone(folder, deb):
    sums = folder / "SHA256SUMS"
    sums.write_text("".join(line for line in sums.read_text().splitlines(True) if not line.endswith(f"  {deb}\n")))


# name | what the rebuild must say | the change
STOPS = [
    ("changed-package", "{deb} in the folder does not match SHA256SUMS", lambda folder, deb: change_byte(folder / deb)),
    ("edited-record", "the record's {deb} is not the one SHA256SUMS lists", edited_record),
    ("line-gone", "{deb} is in the folder, but not in SHA256SUMS", line_gone),
    ("stray-file", "notes.txt is in the folder, but not in SHA256SUMS",
     lambda folder, deb: (folder / "notes.txt").write_text("note\n")),
    ("changed-signed-rpm", ".x86_64.rpm, signed",
     lambda folder, deb: change_byte(*(folder / "rpm").glob("*.x86_64.rpm"))),
    ("stray-in-dnf-repository", "rpm/notes.rpm is in the dnf repository, but is not a .rpm of the release",
     lambda folder, deb: (folder / "rpm/notes.rpm").write_text("note\n")),
]


@pytest.mark.parametrize("name, message, change", STOPS, ids=[row[0] for row in STOPS])
def test_the_rebuild_checks_the_folder_first(name, message, change, release, tmp_path):
    """README's rebuild on a changed copy of the release stops within 30 s
    and says what is wrong."""
    folder = tmp_path / name
    shutil.copytree(release, folder)
    deb = sorted(path.name for path in [*folder.glob("*_riscv64.deb"), *folder.glob("*.deb")])
    change(folder, deb[0])
    start = time.monotonic()
    result = subprocess.run(["python3", "-m", "release", "rebuild", folder], cwd=SOURCE_DIR, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode, "the rebuild passed"
    assert message.format(deb=deb[0]) in result.stdout + result.stderr, result.stderr[-500:]
    assert time.monotonic() - start <= 30, "the rebuild stopped only after 30 s"


def test_the_rebuild_names_a_version_the_mirror_lacks(release, tmp_path):
    """A record that names a version the mirror does not have cannot be
    rebuilt; the rebuild names it, and the logs it kept."""
    changed = tmp_path / "changed"
    shutil.copytree(release, changed)
    record = next(changed.glob("*.buildinfo"))
    # The record, and its checksums, as if it had been made so.
    record.write_text(re.sub(r"^ (libc6:amd64) \(= [^)]*\)", r" \1 (= 0.0-0)", record.read_text(), flags=re.M))
    digest = hashlib.sha256(record.read_bytes()).hexdigest()
    Path(f"{record}.sha256").write_text(f"{digest}  {record.name}\n")
    sums = changed / "SHA256SUMS"
    sums.write_text(re.sub(rf"^[0-9a-f]{{64}}(  {re.escape(record.name)})$", rf"{digest}\1", sums.read_text(),
                           flags=re.M))
    result = subprocess.run(["python3", "-m", "release", "rebuild", changed], cwd=SOURCE_DIR, capture_output=True,
                            text=True)
    output = result.stdout + result.stderr
    assert result.returncode, "a record with a version the mirror does not have was rebuilt"
    assert re.search(r"the mirror has no libc6(:amd64)? 0\.0-0", output), output[-500:]
    kept = re.findall(r"the logs are in (\S+)", output)
    assert kept and Path(kept[-1], "root.log").stat().st_size, f"the logs it names are not kept: {output[-500:]}"
    shutil.rmtree(kept[-1])
