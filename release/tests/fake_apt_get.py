#!/usr/bin/python3
"""Stands in for apt-get, first on PATH, in release_tool.py's checks that
the release's build stops when apt fails it to fetch a source. FAKE_APT says
how: "fail", fetching a source fails, as when apt itself is broken;
"no-source", the mirror has no source package for glibc. Every other
command (the download of libc++ among them) goes to the real apt-get.
"""

import os
import sys

how = os.environ.get("FAKE_APT")
if how not in ("fail", "no-source"):
    sys.exit("fake-apt-get: FAKE_APT must be fail or no-source")
if any(word == "source" or word.startswith("glibc-source=") for word in sys.argv[1:]):
    if how == "no-source":
        print("E: Unable to find a source package for glibc", flush=True)
    sys.exit(100)
os.execv("/usr/bin/apt-get", ["apt-get", *sys.argv[1:]])
