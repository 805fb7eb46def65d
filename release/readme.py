"""README as the checks read it: its transcripts, its links, its generated
tables. The one reader of README for every check that needs it.

A transcript is a console block after a marker comment that says where it
runs:

  <!-- transcript: in a folder with FILE... -->   those files of a release
  <!-- transcript: in a copy of the release -->   all of them
  <!-- transcript: in the download folder -->     a new system's folder with
                                                  the source archive
  <!-- transcript: in the source folder -->       the tree unpacked there
  <!-- transcript: with apt, adding the repository -->  a new Debian system
  <!-- transcript: with apt, once a newer release is published -->
  <!-- transcript: with apt, removing the repository -->
  <!-- transcript: with dnf, ... -->                  the same three, on a
                                                  system with dnf

Each "$ " line runs, and the lines after it are what it must print, stdout
and stderr together; "..." stands for any text, a line of only "..." for
any lines. Every console block must be a transcript.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

# The places that a runner takes, by their markers' words.
PLACES = {"in the download folder": "download", "in the source folder": "source",
          "with apt, adding the repository": "apt-add", "with apt, once a newer release is published": "apt-newer",
          "with apt, removing the repository": "apt-remove", "with dnf, adding the repository": "dnf-add",
          "with dnf, once a newer release is published": "dnf-newer", "with dnf, removing the repository": "dnf-remove"}


@dataclass
class Block:
    """One console block: where it runs (a place, or the release's files it
    starts with, "." for all of them, None for no marker), and its commands
    with what each must print."""
    place: str = None
    files: list = None
    steps: list = field(default_factory=list)
    problems: list = field(default_factory=list)


def blocks(text):
    """Every console block of README, with its marker."""
    found, marker, block = [], None, None
    for line in text.split("\n"):
        if block is not None:
            if line == "```":
                found.append(block)
                block = None
            elif line.startswith("$ "):
                block.steps.append([line[2:], []])
            elif not block.steps:
                block.problems.append(f"README's transcript has output before its first command: {line}")
            else:
                block.steps[-1][1].append(line)
        elif match := re.fullmatch(r"<!-- transcript: in a folder with (.+) -->", line):
            marker = ("files", match.group(1).split())
        elif line == "<!-- transcript: in a copy of the release -->":
            marker = ("files", ["."])
        elif (match := re.fullmatch(r"<!-- transcript: (.+) -->", line)) and match.group(1) in PLACES:
            marker = ("place", PLACES[match.group(1)])
        elif line == "```console":
            block = Block()
            if marker and marker[0] == "files":
                block.files = marker[1]
            elif marker:
                block.place = marker[1]
            marker = None
        elif line:
            marker = None
    return found


def matches(expected, output):
    """Whether OUTPUT is the EXPECTED lines, "..." standing for any text
    and a line of only "..." for any lines."""
    text = "\n".join(expected).replace("\n...\n", "\n...")
    text = "..." + text[4:] if text.startswith("...\n") else text
    text = text[:-4] + "..." if text.endswith("\n...") else text
    pattern = ".*".join(re.escape(part) for part in text.split("..."))
    return re.fullmatch(pattern, output.rstrip("\n"), re.S) is not None


def sh_lines(text):
    """The lines of README's sh blocks, the commands it gives users."""
    return [match.group(1) for block in re.finditer(r"^```sh\n(.*?)^```$", text, re.M | re.S)
            for match in re.finditer(r"^(.*)$", block.group(1).rstrip("\n"), re.M)]


def marked_block(text, name):
    """The lines of the block after the comment <!-- NAME -->, unindented,
    as a list item holds it."""
    match = re.search(rf"^ *<!-- {re.escape(name)} -->\n *```[a-z]*\n(.*?)^ *```$", text, re.M | re.S)
    return [line.strip() for line in match.group(1).rstrip("\n").split("\n")] if match else []


def links(text):
    """The relative links of README, without their anchors."""
    return sorted({match.group(1) for match in re.finditer(r"\]\(([^)#:]+)[)#]", text)})


def replace_section(text, name, rows, command):
    """README with its generated section NAME, between its markers, made of
    ROWS."""
    begin = f"<!-- generated: {name}, from release.json by {command} -->\n"
    end = f"<!-- end of generated {name} -->"
    start, stop = text.find(begin), text.find(end)
    if start == -1 or stop < start:
        raise ValueError(f"README.md lacks the markers of its {name}: {begin.strip()}...{end}")
    start += len(begin)
    return text[:start] + "\n".join(rows) + "\n" + text[stop:]


def as_user(folder, command, home):
    """The command as a user types it, in FOLDER: bash with a new home, a
    Debian user's PATH, and nothing else of this environment."""
    return subprocess.run(["bash", "-c", command], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace",
                          env={"HOME": str(home), "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"})


def run_transcripts(readme, release=None, places=(), runner=()):
    """Runs the transcripts of a release (in a new folder each, with the
    files it names) or of the places named (as RUNNER... COMMAND, with
    TRANSCRIPT_PLACE set to the place). Returns the failures."""
    failures, ran = [], 0

    def fail(message):
        print(f"FAIL: {message}", file=sys.stderr, flush=True)
        failures.append(message)

    with tempfile.TemporaryDirectory() as work:
        home = Path(work, "user-home")
        home.mkdir()
        for number, block in enumerate(blocks(Path(readme).read_text(encoding="utf-8"))):
            for problem in block.problems:
                fail(problem)
            if block.place is None and block.files is None:
                fail("a console block of README has no transcript marker before it")
                continue
            if (block.place not in places) if places else block.files is None:
                continue
            ran += 1
            folder = Path(work, f"block-{number}")
            folder.mkdir()
            for name in block.files or []:
                source = Path(release, name)
                if source.is_dir():
                    shutil.copytree(source, folder / source.name if name != "." else folder, dirs_exist_ok=True)
                elif source.is_file():
                    shutil.copy(source, folder)
                else:
                    fail(f"README's transcript needs {name}, which the release lacks")
            for command, expected in block.steps:
                if block.place:
                    result = subprocess.run([*runner, command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, errors="replace",
                                            env={**os.environ, "TRANSCRIPT_PLACE": block.place})
                else:
                    result = as_user(folder, command, home)
                output = result.stdout.rstrip("\n")
                print(f"$ {command}")
                print("\n".join(output.split("\n")[-3:]), flush=True)
                last = "\n".join(output.split("\n")[-20:])
                if result.returncode:
                    fail(f"README's '{command}' exits with {result.returncode}: {last}")
                elif not matches(expected, output):
                    fail(f"README's '{command}' prints:\n{last}\nnot:\n" + "\n".join(expected))
    if not ran:
        fail("README has no transcript to run here")
    return failures, ran
