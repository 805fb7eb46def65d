"""The apt sources of a Debian suite, its -updates and its -security suite,
as mmdebstrap takes them, from the mirrors this machine's own apt uses for
its Debian release: a machine that reaches Debian through a mirror or proxy
of its own makes its roots from that too.

ELABORAZIONI_MIRROR and ELABORAZIONI_SECURITY_MIRROR, where they are set,
replace the two mirrors (for instance with Debian's snapshot archive of a
given day, with apt's option "[check-valid-until=no]" before the address).
"""

import os
import re
import subprocess
from pathlib import Path


def codename(os_release="/etc/os-release"):
    """This machine's release's codename, as /etc/os-release gives it, or ""."""
    try:
        text = Path(os_release).read_text(encoding="utf-8")
    except OSError:
        return ""
    found = re.search(r'^VERSION_CODENAME="?([^"\n]*)"?$', text, re.M)
    return found[1] if found else ""


def mirror_of(suite):
    """The first address this machine's apt reads the suite's packages
    from, as apt itself reads its sources (one-line and deb822 alike): by
    the codename of the Release files it fetched, else (no package lists
    yet, as on a new system before apt-get update) by the sources' own
    words."""
    for options in ([], ["--no-release-info"]):
        listed = subprocess.run(["apt-get", "indextargets", *options, "--format", "$(REPO_URI) $(RELEASE)",
                                 "Identifier: Packages"], capture_output=True, text=True).stdout
        for line in listed.splitlines():
            uri, _, release = line.partition(" ")
            if release == suite:
                return uri.rstrip("/")
    return ""


def sources(suite, with_source=False):
    """The source lines, deb (and deb-src WITH_SOURCE) of each suite; or
    raises ValueError, naming what this machine's sources lack."""
    name = codename()
    if not name:
        raise ValueError("this machine names no Debian release")
    mirror = os.environ.get("ELABORAZIONI_MIRROR") or mirror_of(name)
    security = os.environ.get("ELABORAZIONI_SECURITY_MIRROR") or mirror_of(f"{name}-security")
    for address, name in ((mirror, name), (security, f"{name}-security")):
        if not address:
            raise ValueError(f"this machine's apt sources name no mirror of {name}")
    return [line for kind in ["deb", *["deb-src"] * with_source]
            for line in (f"{kind} {mirror} {suite} main", f"{kind} {mirror} {suite}-updates main",
                         f"{kind} {security} {suite}-security main")]
