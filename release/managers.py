"""The manifests that Windows package managers install a release from, made
where the release is given the address it will be served at (ADDRESS, which
always gives the newest release's files):

  winget/elaborazioni/           winget's version, default-locale and
                                 installer manifests of the installer
  winget/elaborazioni-portable/  the same of the ZIP, as a portable command
  scoop/elaborazioni.json        Scoop's manifest of the ZIP

Their files, names and checksums are release.json's and the packages'; each
is read back as the manager reads it (YAML, JSON) and checked against the
manager's own schema, kept in release/tests/schemas/.
"""

import json
from pathlib import Path

from release import manifest, package
from release.build import sha256

SCHEMAS = Path(__file__).resolve().parent / "tests/schemas"
WINGET_VERSION = "1.10.0"
LOCALE = "en-US"
IDENTIFIER = "elaborazioni.elaborazioni"


def yaml(mapping):
    """MAPPING as block YAML: its values strings, or lists of mappings of
    strings, each string double-quoted as JSON writes it, which YAML reads
    the same."""
    lines = []
    for key, value in mapping.items():
        if isinstance(value, list):
            lines.append(f"{key}:")
            for item in value:
                lines += [f"{'-' if number == 0 else ' '} {name}: {json.dumps(text, ensure_ascii=False)}"
                          for number, (name, text) in enumerate(item.items())]
        else:
            lines.append(f"{key}: {json.dumps(value, ensure_ascii=False)}")
    return "\n".join(lines) + "\n"


def manifests(dist, address, source=manifest.SOURCE_DIR):
    """Each manifest's path in DIST and its text."""
    facts = manifest.Manifest(source, "")
    rows = {row["kind"]: row for row in facts.artefacts if row["system"] == "windows"}
    installer, archive = rows["installer"], rows["zip"]
    licence, publisher = package.licence(source)
    version = facts.version
    made = {}
    for folder, identifier, row in (("elaborazioni", IDENTIFIER, installer),
                                    ("elaborazioni-portable", f"{IDENTIFIER}.Portable", archive)):
        def winget(kind, fields):
            return yaml({"PackageIdentifier": identifier, "PackageVersion": version, **fields,
                         "ManifestType": kind, "ManifestVersion": WINGET_VERSION})

        made[f"winget/{folder}/{identifier}.yaml"] = winget("version", {"DefaultLocale": LOCALE})
        made[f"winget/{folder}/{identifier}.locale.{LOCALE}.yaml"] = winget("defaultLocale", {
            "PackageLocale": LOCALE, "Publisher": publisher, "PackageName": "elaborazioni", "PackageUrl": address,
            "License": licence, "ShortDescription": package.SUMMARY, "Description": package.DESCRIPTION})
        how = {"InstallerType": "nullsoft", "Scope": "machine", "UpgradeBehavior": "install"} \
            if row is installer else {"InstallerType": "zip", "NestedInstallerType": "portable",
                                      "NestedInstallerFiles": [{
                                          "RelativeFilePath": f"{row['top']}\\bin\\elaborazioni.exe",
                                          "PortableCommandAlias": "elaborazioni"}]}
        made[f"winget/{folder}/{identifier}.installer.yaml"] = winget("installer", {
            **how, "Installers": [{"Architecture": "x64", "InstallerUrl": address + row["file"],
                                   "InstallerSha256": sha256(Path(dist) / row["file"]).upper()}]})
    pattern = archive["file"].replace(version, "$version")
    made["scoop/elaborazioni.json"] = json.dumps({
        "version": version, "description": package.SUMMARY, "homepage": address, "license": licence,
        "architecture": {"64bit": {"url": address + archive["file"], "hash": sha256(Path(dist) / archive["file"]),
                                   "extract_dir": archive["top"]}},
        "bin": "bin\\elaborazioni.exe",
        "autoupdate": {"architecture": {"64bit": {"url": address + pattern,
                                                  "extract_dir": archive["top"].replace(version, "$version"),
                                                  "hash": {"url": "$url.sha256"}}}},
    }, indent=2) + "\n"
    return made


def write(dist, address, source=manifest.SOURCE_DIR):
    for name, text in manifests(dist, address, source).items():
        path = Path(dist) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def schema_of(name):
    """The schema a manifest file is read against, by its name."""
    if name.startswith("scoop/"):
        return "scoop-schema.json"
    kind = "installer" if name.endswith(".installer.yaml") else \
        "defaultLocale" if ".locale." in name else "version"
    return f"manifest.{kind}.{WINGET_VERSION}.json"


def problems(dist, address, source=manifest.SOURCE_DIR):
    """What is wrong with DIST's manifests: each must be there, be valid
    against its manager's schema, and be the one made from the release's
    packages and ADDRESS."""
    import jsonschema
    import yaml as reader

    found = []
    for name, want in manifests(dist, address, source).items():
        path = Path(dist) / name
        if not path.is_file():
            found.append(f"{name} is missing")
            continue
        text = path.read_text(encoding="utf-8")
        data = json.loads(text) if name.endswith(".json") else reader.safe_load(text)
        schema = json.loads((SCHEMAS / schema_of(name)).read_text(encoding="utf-8"))
        errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(data), key=str)
        if errors:
            found.append(f"{name} is not a valid manifest: {errors[0].message}")
        elif text != want:
            found.append(f"{name} is not the manifest of the release's packages at {address}")
    return found
