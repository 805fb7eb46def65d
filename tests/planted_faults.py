"""The checks that have logic of their own outside the release tool (whose
tables are in release/tests), each given one planted fault, which it must
report: a table, a row a fault. The same checks pass on the tree as it is
in the rest of the suite; a good README passes the transcript runner, and a
version bump as HACKING has it leaves the old version nowhere.

  python3 -m pytest tests/planted_faults.py

Run by CTest as checks.planted_faults. NODE, where it is set, is the
Node.js that runs the row of the WebAssembly module's check.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parent.parent
EXPECTED = SOURCE_DIR / "tests/expected"
LINE_1, LINE_2 = (EXPECTED / "output.txt").read_text(encoding="utf-8").split("\n")[:2]


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    """Every planted fault's files."""
    work = tmp_path_factory.mktemp("planted")
    # A copy of what the generator and the documents' check read, with
    # README stale and no longer quoting the program's first line.
    tree = work / "tree"
    for path in ("cmake", "release", "release.json", "CMakeLists.txt", "README.md", "web/package.json",
                 "web/package-lock.json", "packaging/debian/changelog", "doc/elaborazioni.1.in",
                 "doc/it/elaborazioni.1.in"):
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        if (SOURCE_DIR / path).is_dir():
            shutil.copytree(SOURCE_DIR / path, tree / path, ignore=shutil.ignore_patterns("__pycache__", "tests"))
        else:
            shutil.copy(SOURCE_DIR / path, tree / path)
    readme = tree / "README.md"
    text = re.sub(r"^\| `elaborazioni-[0-9.]*-Windows-x86_64.zip` \|", "| `elaborazioni-0.9-Windows-x86_64.zip` |",
                  readme.read_text(encoding="utf-8"), flags=re.M)
    readme.write_text(text.replace(f"\n{LINE_1}\n", "\nIl numero risultante: 14\n"), encoding="utf-8")
    # Copies of it whose data drop a floor README names: the 32-bit ARM
    # program's oldest model, the model below the 32-bit x86 one's.
    for name, old, new in (("no-oldest", '"cpus": ["arm926", ', '"cpus": ['),
                           ("no-below", '"below": "pentium",', '"below": "",')):
        shutil.copytree(tree, work / name)
        manifest = work / name / "release.json"
        manifest.write_text(manifest.read_text().replace(old, new))
    # The transcript runner, on READMEs of one block each, run by bash.
    for name, block in (("wrong-status", "$ exit 3"), ("wrong-output", "$ echo one\ntwo"),
                        ("pattern-character", "$ echo abc\na*"),
                        ("good", '$ echo a*c\na*c\n$ printf "x\\ny\\nz\\n"\nx\n...')):
        (work / f"{name}.md").write_text(f"<!-- transcript: in the source folder -->\n```console\n{block}\n```\n")
    (work / "unmarked.md").write_text("```console\n$ echo one\none\n```\n")
    # Stand-ins for the program: one that writes another number, one that
    # does not wait for Enter, one that takes one byte of a typed line.
    for name, line_2, after in (("wrong-number", LINE_2.removesuffix("24") + "25", ""), ("no-wait", LINE_2, ""),
                                ("one-byte", LINE_2, "dd bs=1 count=1 2>/dev/null >/dev/null\n")):
        (work / name).write_text(f'#!/bin/sh\nprintf "%s\\n%s" "{LINE_1}" "{line_2}"\n{after}')
        (work / name).chmod(0o755)
    # A page whose notices hold only the first line of a two-line licence.
    (work / "page").mkdir()
    (work / "modules/a").mkdir(parents=True)
    (work / "modules/a/LICENSE").write_text("Licence A\nits second line\n")
    (work / "library-copyright").write_text("library text\n")
    (work / "page/THIRD-PARTY-NOTICES.txt").write_text("Licence A\nlibrary text\n")
    (work / "page/index.html").write_text('<a href="THIRD-PARTY-NOTICES.txt">notices</a>\n')
    (work / "package.json").write_text('{"dependencies": {"a": "1"}}\n')
    # A WebAssembly module that imports a function f from "env": its magic
    # number and version, a type section (one function type, no
    # parameters, no results) and an import section.
    (work / "imports-env.wasm").write_bytes(b"\0asm\1\0\0\0\1\4\1\x60\0\0\2\x09\1\3env\1f\0\0")
    return work


def generate(tree, *options):
    return [sys.executable, "-m", "release", "generate", *options], tree


def transcripts(readme):
    return [sys.executable, "-m", "release", "transcripts", "--place", "source", readme, "bash", "-c"], SOURCE_DIR


def cmake_script(script, **variables):
    return ["cmake", *(f"-D{name}={value}" for name, value in variables.items()),
            "-P", SOURCE_DIR / "tests" / script], None


def terminal(program):
    return ["sh", SOURCE_DIR / "tests/terminal.sh", "waits", EXPECTED / "output.txt", "LF", "0", "--", program], None


def module_check(wasm):
    node = os.environ.get("NODE")
    if not node:
        pytest.skip("no Node.js (NODE) to run the module's check with")
    return [node, SOURCE_DIR / "tests/check_module.mjs", wasm], None


# name | what the check must say | the check, run in the work folder
PLANTED = [
    ("stale-check", "README.md: not what release.json", lambda work: generate(work / "tree", "--check")),
    ("stale-unknown-word", "unrecognized arguments: check", lambda work: generate(work / "tree", "check")),
    ("floor-oldest", "armel's oldest processor", lambda work: generate(work / "no-oldest")),
    ("floor-below", "i386's oldest processor", lambda work: generate(work / "no-below")),
    ("transcript-status", "exits with 3", lambda work: transcripts(work / "wrong-status.md")),
    ("transcript-output", "prints:", lambda work: transcripts(work / "wrong-output.md")),
    ("transcript-unmarked", "has no transcript marker", lambda work: transcripts(work / "unmarked.md")),
    ("transcript-pattern", "prints:", lambda work: transcripts(work / "pattern-character.md")),
    ("program-output", "stdout", lambda work: cmake_script("check_program.cmake", PROGRAM=work / "wrong-number",
                                                           EXPECTED=EXPECTED, NAME="program")),
    ("terminal-no-wait", "did not wait for Enter", lambda work: terminal(work / "no-wait")),
    ("terminal-one-byte", "left for the next reader", lambda work: terminal(work / "one-byte")),
    ("documents-quote", LINE_1, lambda work: cmake_script("check_documents.cmake", EXPECTED=EXPECTED,
                                                          SOURCE_DIR=work / "tree")),
    ("notices-partial", "the notices lack a's",
     lambda work: cmake_script("check_notices.cmake", NOTICES=work / "page/THIRD-PARTY-NOTICES.txt",
                               PAGE=work / "page", MODULES=work / "modules", PACKAGE_JSON=work / "package.json",
                               LIBRARIES=f"x={work / 'library-copyright'}")),
    ("module-imports", "imports from: env", lambda work: module_check(work / "imports-env.wasm")),
]


@pytest.mark.parametrize("name, message, check", PLANTED, ids=[row[0] for row in PLANTED])
def test_planted_fault_fails_its_check(name, message, check, work):
    command, folder = check(work)
    before = hashlib.sha256((work / "tree/README.md").read_bytes()).hexdigest()
    # check_program.cmake keeps its files below the folder it runs in.
    result = subprocess.run(command, cwd=folder or work, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace")
    output = result.stdout + result.stderr
    assert result.returncode, f"{name}: the check passed"
    assert message in output, f"{name}: the check failed without saying '{message}': {output[-500:]}"
    # The staleness check writes nothing.
    assert hashlib.sha256((work / "tree/README.md").read_bytes()).hexdigest() == before


def test_the_transcript_runner_passes_a_good_readme(work):
    command, folder = transcripts(work / "good.md")
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-500:] + result.stderr[-500:]


def test_a_version_bump_leaves_the_old_version_nowhere(tmp_path):
    """The version in CMakeLists.txt, a changelog entry, then the generator,
    as HACKING has it. Only the changelog may still name the old version
    (a dependency's range, as ^1.0.0, is not it)."""
    bump = tmp_path / "bump"
    shutil.copytree(SOURCE_DIR, bump, ignore=shutil.ignore_patterns("build", ".git", "node_modules", "__pycache__"))
    old = subprocess.run([sys.executable, "-m", "release", "query", "version"], cwd=SOURCE_DIR, capture_output=True,
                         text=True, check=True).stdout.strip()
    lists = bump / "CMakeLists.txt"
    lists.write_text(lists.read_text().replace(f"\n  VERSION {old}\n", "\n  VERSION 9.8.7\n"))
    changelog = bump / "packaging/debian/changelog"
    text = changelog.read_text()
    signature = re.search(r"^ -- .*$", text, re.M)[0]
    changelog.write_text(f"elaborazioni (9.8.7) unstable; urgency=medium\n\n  * A bump.\n\n{signature}\n\n{text}")
    result = subprocess.run([sys.executable, "-m", "release", "generate"], cwd=bump, capture_output=True, text=True)
    assert result.returncode == 0, f"the generator fails on a bump to 9.8.7: {result.stderr[-500:]}"
    pattern = re.compile(rf"(^|[^0-9.^~<>=]){re.escape(old)}([^0-9]|$)", re.M)
    left = [str(path.relative_to(bump)) for path in sorted(bump.rglob("*")) if path.is_file()
            and path.name != "changelog" and pattern.search(path.read_bytes().decode(errors="replace"))]
    assert not left, f"a bump to 9.8.7 leaves {old} in: {' '.join(left)}"
