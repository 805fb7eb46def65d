"""A commit's files, exactly as git stores them.

git archive and a checkout pass through local state that git status does
not show: replacement objects, .git/info/attributes, end-of-line
conversion, files marked assume-unchanged. Here the commit's tree is read
with git ls-tree and its blobs with git cat-file, with replacements off and
no configuration but the repository's own, so the files are the commit's
whatever the local set-up; and a tree that is to run is compared with them,
blob for blob.
"""

import hashlib
import os
import stat
import subprocess
from pathlib import Path

# Only the repository's own configuration, and no replacement objects.
GIT_ENVIRONMENT = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_NO_REPLACE_OBJECTS": "1"}


def git(repository, *arguments, data=None):
    environment = {**os.environ, **GIT_ENVIRONMENT}
    result = subprocess.run(["git", "-C", str(repository), "--no-replace-objects", *arguments], input=data,
                            capture_output=True, env=environment)
    if result.returncode:
        raise ValueError(f"git {' '.join(arguments)}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def entries(repository, commit):
    """(mode, kind, object, path) of every file of the commit."""
    listing = git(repository, "ls-tree", "-r", "-z", "--full-tree", commit)
    for line in listing.split(b"\0"):
        if line:
            info, path = line.split(b"\t", 1)
            mode, kind, obj = info.decode().split()
            yield mode, kind, obj, os.fsdecode(path)


def blobs(repository, objects):
    """The contents of the objects, in order, by one git cat-file."""
    output = git(repository, "cat-file", "--batch", data="".join(f"{obj}\n" for obj in objects).encode())
    contents, at = [], 0
    for obj in objects:
        header_end = output.index(b"\n", at)
        _, kind, size = output[at:header_end].decode().split()
        start = header_end + 1
        contents.append(output[start:start + int(size)])
        at = start + int(size) + 1
    return contents


def object_id(algorithm, content):
    """The id git gives a blob of this content, in the repository's hash."""
    digest = hashlib.new(algorithm)
    digest.update(b"blob %d\0" % len(content) + content)
    return digest.hexdigest()


def export(repository, commit, folder):
    """Writes the commit's files into FOLDER, which must be empty: modes
    0755 and 0644, symbolic links as links."""
    folder = Path(folder)
    if any(folder.iterdir()):
        raise ValueError(f"{folder} is not empty")
    files = [entry for entry in entries(repository, commit) if entry[1] == "blob"]
    for (mode, _, _, path), content in zip(files, blobs(repository, [entry[2] for entry in files])):
        target = folder / path
        target.parent.mkdir(parents=True, exist_ok=True)
        if mode == "120000":
            os.symlink(os.fsdecode(content), target)
        else:
            target.write_bytes(content)
            target.chmod(0o755 if mode == "100755" else 0o644)
    for directory in [folder, *sorted(path for path in folder.rglob("*") if path.is_dir() and not path.is_symlink())]:
        directory.chmod(0o755)
    return len(files)


def differences(repository, commit, folder):
    """Each file of the commit that FOLDER holds otherwise: changed, of
    another mode or kind, or missing. Files the commit does not have are
    not its concern."""
    algorithm = git(repository, "rev-parse", "--show-object-format").decode().strip()
    found = []
    for mode, kind, obj, path in entries(repository, commit):
        if kind != "blob":
            found.append(f"{path}: a {kind}, which is not built from this tree")
            continue
        target = Path(folder, path)
        try:
            info = target.lstat()
        except FileNotFoundError:
            found.append(f"{path}: missing")
            continue
        if mode == "120000":
            same = stat.S_ISLNK(info.st_mode) and object_id(algorithm, os.fsencode(os.readlink(target))) == obj
        elif not stat.S_ISREG(info.st_mode):
            same = False
        else:
            same = (object_id(algorithm, target.read_bytes()) == obj
                    and bool(info.st_mode & stat.S_IXUSR) == (mode == "100755"))
        if not same:
            found.append(f"{path}: changed")
    return found
