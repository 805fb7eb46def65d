"""The release's container image: one OCI image index of a small image for
each published Linux program, made from the release's own archives, as an
OCI archive (the image layout, as one tar) that `podman load` and
`docker load` read.

Each image holds the static program, /elaborazioni, its entrypoint, beside
LICENSE and THIRD-PARTY-NOTICES.txt, and OCI's labels for its version,
source and licence. Every byte follows from the archives and
SOURCE_DATE_EPOCH: entries sorted, owned by root, gzip without a name or
time, JSON with sorted keys.
"""

import gzip
import hashlib
import io
import json
import tarfile
import time
from pathlib import Path

from release import manifest, package
from release.build import write_sha256

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
# The one version of OCI's image layout, which names no release of ours.
LAYOUT_VERSION = ".".join("100")
# What each archive gives the image, and where.
DOCS = "usr/share/doc/elaborazioni"
FILES = {"bin/elaborazioni": ("elaborazioni", 0o755),
         "share/doc/elaborazioni/LICENSE": (f"{DOCS}/LICENSE", 0o644),
         "share/doc/elaborazioni/THIRD-PARTY-NOTICES.txt": (f"{DOCS}/THIRD-PARTY-NOTICES.txt", 0o644)}


def canonical(data):
    return json.dumps(data, sort_keys=True, separators=(",", ":")).encode()


def tar(entries, epoch):
    """A tar of ENTRIES (name: (bytes, mode), a name ending in / a
    folder), in sorted order."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name in sorted(entries):
            content, mode = entries[name]
            info = tarfile.TarInfo(name)
            info.mode, info.mtime, info.uid, info.gid, info.uname, info.gname = mode, epoch, 0, 0, "", ""
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))
    return data.getvalue()


class Layout:
    """An OCI image layout being written, its blobs by digest."""

    def __init__(self):
        self.blobs = {}

    def add(self, media_type, data, **extra):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.blobs[digest] = data
        return {"mediaType": media_type, "digest": digest, "size": len(data), **extra}


def contents(archive):
    """FILES' entries from a release archive, by their place in the image."""
    entries = {}
    with tarfile.open(archive) as packed:
        for member in packed.getmembers():
            inside = member.name.split("/", 1)[-1]
            if inside in FILES:
                place, mode = FILES[inside]
                entries[place] = (packed.extractfile(member).read(), mode)
    missing = sorted(place for place, _ in FILES.values() if place not in entries)
    if missing:
        raise ValueError(f"{archive} lacks what the image holds: {', '.join(missing)}")
    for folder in ("usr/", "usr/share/", "usr/share/doc/", "usr/share/doc/elaborazioni/"):
        entries[folder] = (b"", 0o755)
    return entries


def name(facts):
    return facts.data["image"]["file"].replace("@version@", facts.version)


def made(dist, epoch, address="", source=manifest.SOURCE_DIR):
    """The bytes of the OCI archive of the release in DIST, whose source
    archive is at ADDRESS where one is given."""
    facts = manifest.Manifest(source, "")
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch)))
    labels = {"org.opencontainers.image.title": "elaborazioni", "org.opencontainers.image.version": facts.version,
              "org.opencontainers.image.licenses": package.licence(source)[0],
              "org.opencontainers.image.source": f"{address}elaborazioni-{facts.version}.tar.gz",
              "org.opencontainers.image.created": created}
    layout, images = Layout(), []
    for artefact in facts.artefacts:
        if artefact["kind"] != "archive":
            continue
        target = facts.target(artefact["target"])
        platform = dict(zip(("os", "architecture", "variant"), target["container_platform"].split("/")))
        layer = tar(contents(Path(dist) / artefact["file"]), int(epoch))
        packed = gzip.compress(layer, compresslevel=9, mtime=0)
        config = layout.add(CONFIG, canonical({
            **platform, "created": created,
            "config": {"Entrypoint": ["/elaborazioni"], "Labels": labels},
            "rootfs": {"type": "layers", "diff_ids": ["sha256:" + hashlib.sha256(layer).hexdigest()]},
            "history": [{"created": created, "created_by": "python3 -m release build"}]}))
        image = layout.add(MANIFEST, canonical({"schemaVersion": 2, "mediaType": MANIFEST, "config": config,
                                                "layers": [layout.add(LAYER, packed)], "annotations": labels}),
                           platform=platform)
        images.append(image)
    # One entry, the index of every platform's image, tagged with the
    # version: podman load takes a layout so.
    index = layout.add(INDEX, canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": images,
                                         "annotations": labels}),
                       annotations={"org.opencontainers.image.ref.name": f"elaborazioni:{facts.version}"})
    entries = {"oci-layout": (canonical({"imageLayoutVersion": LAYOUT_VERSION}), 0o644),
               "index.json": (canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": [index]}), 0o644),
               "blobs/": (b"", 0o755), "blobs/sha256/": (b"", 0o755)}
    for digest, data in layout.blobs.items():
        entries[f"blobs/sha256/{digest.removeprefix('sha256:')}"] = (data, 0o644)
    return tar(entries, int(epoch))


def write(dist, epoch, address="", source=manifest.SOURCE_DIR):
    """The OCI archive in DIST, with its .sha256 beside it, as beside each
    package; its path."""
    output = Path(dist) / name(manifest.Manifest(source, ""))
    output.write_bytes(made(dist, epoch, address, source))
    write_sha256(output)
    return output
