#!/usr/bin/python3
"""Checks the Scoop and winget manifests and the bill of materials in dist/: each valid against a
small schema of its format's required fields (tests/package/schemas), and each saying what the
archives are: their names, checksums, top folder and program, the .deb's description and licence,
the libraries linked in.

  check_manifests.py <dist folder> <package version> <commit time> [<Windows deps prefix>]

Without the Windows prefix, the archives are the Linux ones alone.

Debian's Python, whose jsonschema and yaml packages scripts/install-deps installs.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import jsonschema
import yaml

SCHEMAS = Path(__file__).resolve().parent / "schemas"
DEFAULT_RELEASE_URL = "https://kelvast.dev/download/{version}"


def release_url(version):
    return os.environ.get("KELVAST_RELEASE_URL") or DEFAULT_RELEASE_URL.format(version=version)


class Problems(list):
    def expect(self, condition, message):
        if not condition:
            self.append(message)


def validate(problems, name, document, schema_file):
    path = SCHEMAS / schema_file
    schema = json.loads(path.read_text(encoding="utf-8"))
    resolver = jsonschema.RefResolver(base_uri=path.as_uri(), referrer=schema)
    validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
        where = "/".join(str(p) for p in error.path) or "(top)"
        problems.append(f"{name}: {where}: {error.message}")


def load(problems, path, parse):
    try:
        return parse(path.read_text(encoding="utf-8"))
    except (ValueError, yaml.YAMLError) as e:
        problems.append(f"{path.name}: not readable: {e}")
        return None


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def sums(dist):
    listed = {}
    for line in (dist / "SHA256SUMS").read_text(encoding="utf-8").splitlines():
        digest, name = line.split(maxsplit=1)
        listed[name.lstrip("*")] = digest
    return listed


def deb_fields(deb):
    def field(name):
        return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                              check=True).stdout.rstrip("\n")
    description = field("Description").splitlines()
    return {
        "synopsis": description[0],
        "long": " ".join(line.strip() for line in description[1:]),
        "built_using": set(field("Built-Using").split(", ")),
    }


def deb_licence(deb):
    text = subprocess.run(["sh", "-c", f"dpkg-deb --fsys-tarfile '{deb}' | tar -xOf - "
                           "./usr/share/doc/kelvast/copyright"],
                          capture_output=True, text=True, check=True).stdout
    found = re.search(r"^Files: \*\n(?:.+\n)*?License: (\S+)", text, re.M)
    return found.group(1) if found else None


def check_scoop(problems, dist, version, zip_name, top, listed):
    path = dist / "kelvast.json"
    if not path.is_file():
        problems.append("no Scoop manifest kelvast.json")
        return None
    manifest = load(problems, path, json.loads)
    if not isinstance(manifest, dict):
        return None
    validate(problems, "kelvast.json", manifest, "scoop.schema.json")
    url = manifest.get("url", "")
    problems.expect(manifest.get("version") == version,
                    f"kelvast.json: version {manifest.get('version')!r}, not {version!r}")
    problems.expect(url.endswith("/" + zip_name), f"kelvast.json: url {url} is not of {zip_name}")
    problems.expect(manifest.get("hash", "").lower() == listed.get(zip_name),
                    f"kelvast.json: hash is not the SHA-256 of {zip_name} in SHA256SUMS")
    problems.expect(manifest.get("extract_dir") == top,
                    f"kelvast.json: extract_dir {manifest.get('extract_dir')!r}, not {top!r}")
    problems.expect(manifest.get("bin") == "kelvast.exe", "kelvast.json: bin is not kelvast.exe")
    update = manifest.get("autoupdate", {})
    problems.expect(update.get("url", "").replace("$version", version) == url,
                    "kelvast.json: autoupdate.url with this version is not url")
    problems.expect(update.get("extract_dir", "").replace("$version", version) == top,
                    "kelvast.json: autoupdate.extract_dir with this version is not extract_dir")
    checkver = manifest.get("checkver", {})
    found = re.search(checkver.get("regex", "^$"), zip_name)
    problems.expect(found is not None and found.group(1) == version,
                    f"kelvast.json: checkver.regex does not find {version} in {zip_name}")
    return url


def check_winget(problems, dist, version, zip_name, listed, url, files, control):
    folder = dist / "winget"
    schemas = {"version": "winget-version.schema.json", "installer": "winget-installer.schema.json",
               "defaultLocale": "winget-locale.schema.json"}
    found = {}
    for path in sorted(folder.glob("*.yaml")) if folder.is_dir() else []:
        document = load(problems, path, yaml.safe_load)
        kind = document.get("ManifestType") if isinstance(document, dict) else None
        if kind not in schemas:
            problems.append(f"winget/{path.name}: ManifestType {kind!r} is none of {list(schemas)}")
            continue
        validate(problems, f"winget/{path.name}", document, schemas[kind])
        identifier = document.get("PackageIdentifier", "")
        expected_name = identifier + {"version": "", "installer": ".installer",
                                      "defaultLocale": f".locale.{document.get('PackageLocale')}"}[kind]
        problems.expect(path.name == expected_name + ".yaml",
                        f"winget/{path.name}: a {kind} manifest of {identifier} is named {expected_name}.yaml")
        found[kind] = document
    for kind in schemas:
        problems.expect(kind in found, f"winget: no {kind} manifest")
    if len(found) != len(schemas):
        return
    identities = {(d.get("PackageIdentifier"), d.get("PackageVersion")) for d in found.values()}
    problems.expect(len(identities) == 1, f"winget: the manifests name different packages: {identities}")
    problems.expect(found["version"].get("PackageVersion") == version,
                    f"winget: PackageVersion {found['version'].get('PackageVersion')!r}, not {version!r}")
    problems.expect(found["version"].get("DefaultLocale") == found["defaultLocale"].get("PackageLocale"),
                    "winget: DefaultLocale has no locale manifest")

    installer = found["installer"]
    for entry in installer.get("Installers", []):
        problems.expect(entry.get("InstallerUrl") == url,
                        f"winget: InstallerUrl {entry.get('InstallerUrl')} is not the Scoop url {url}")
        problems.expect(entry.get("InstallerSha256", "").lower() == listed.get(zip_name),
                        f"winget: InstallerSha256 is not the SHA-256 of {zip_name} in SHA256SUMS")
    for nested in installer.get("NestedInstallerFiles", []):
        inside = nested.get("RelativeFilePath", "").replace("\\", "/")
        problems.expect(inside in files, f"winget: {inside} is not in {zip_name}")
        problems.expect(nested.get("PortableCommandAlias") == "kelvast",
                        "winget: the portable command is not called kelvast")

    locale = found["defaultLocale"]
    problems.expect(locale.get("ShortDescription") == control["synopsis"],
                    "winget: ShortDescription is not the .deb's synopsis")
    problems.expect(locale.get("Description") == control["long"],
                    "winget: Description is not the .deb's description")
    problems.expect(locale.get("License") == control["licence"],
                    f"winget: License {locale.get('License')!r} is not the .deb's {control['licence']!r}")


def check_sbom(problems, dist, version, commit_time, listed, control, windows_deps):
    name = f"kelvast-{version}.spdx.json"
    path = dist / name
    if not path.is_file():
        problems.append(f"no bill of materials {name}")
        return
    problems.expect(name in listed, f"SHA256SUMS does not list {name}")
    document = load(problems, path, json.loads)
    if not isinstance(document, dict):
        return
    validate(problems, name, document, "spdx-2.3.schema.json")
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(commit_time))
    problems.expect(document.get("creationInfo", {}).get("created") == created,
                    f"{name}: created is not the commit's time {created}")
    problems.expect(version in document.get("documentNamespace", ""),
                    f"{name}: the namespace does not name the version")

    packages = {p.get("SPDXID"): p for p in document.get("packages", [])}
    problems.expect(len(packages) == len(document.get("packages", [])), f"{name}: an SPDXID is repeated")
    links = {}
    for relation in document.get("relationships", []):
        for end in ("spdxElementId", "relatedSpdxElement"):
            problems.expect(relation[end] in packages or relation[end] == "SPDXRef-DOCUMENT",
                            f"{name}: a relationship names {relation[end]}, which is not in it")
        if relation["relationshipType"] == "STATIC_LINK":
            links.setdefault(relation["spdxElementId"], []).append(packages.get(relation["relatedSpdxElement"], {}))
    described = [r["relatedSpdxElement"] for r in document.get("relationships", [])
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"]

    archives = {f"kelvast_{version}_amd64.deb": "linux", f"kelvast-{version}-linux-x86_64.tar.gz": "linux"}
    if windows_deps:
        archives[f"kelvast-{version}-windows-x86_64.zip"] = "windows"
    for archive, program in archives.items():
        matching = [i for i in described if packages.get(i, {}).get("packageFileName") == archive]
        if len(matching) != 1:
            problems.append(f"{name}: describes {archive} {len(matching)} times, not once")
            continue
        package = packages[matching[0]]
        problems.expect(package.get("versionInfo") == version, f"{name}: {archive} has another version")
        problems.expect(package.get("downloadLocation") == f"{release_url(version)}/{archive}",
                        f"{name}: {archive} is not downloaded from {release_url(version)}")
        digests = [c["checksumValue"] for c in package.get("checksums", []) if c["algorithm"] == "SHA256"]
        problems.expect(digests == [listed.get(archive)],
                        f"{name}: the SHA-256 of {archive} is not the one in SHA256SUMS")
        libraries = links.get(matching[0], [])
        sources = set()
        for library in libraries:
            found = re.fullmatch(r"built from Debian's source package (\S+) \(= (\S+)\)",
                                 library.get("sourceInfo", ""))
            problems.expect(found is not None, f"{name}: {library.get('name')} names no source package")
            problems.expect(library.get("licenseDeclared") not in (None, "", "NOASSERTION"),
                            f"{name}: {library.get('name')} has no licence")
            problems.expect(bool(library.get("versionInfo")), f"{name}: {library.get('name')} has no version")
            if found:
                sources.add(f"{found.group(1)} (= {found.group(2)})")
        if program == "linux":
            problems.expect(sources == control["built_using"],
                            f"{name}: the libraries of {archive} are {sorted(sources)}, the .deb's"
                            f" Built-Using {sorted(control['built_using'])}")
        else:
            built = set()
            for line in (Path(windows_deps) / "versions.txt").read_text(encoding="utf-8").splitlines():
                source, _, source_version = line.partition(" ")
                built.add(f"{source} (= {source_version})")
            problems.expect(built <= sources,
                            f"{name}: {archive} lacks libraries built for it: {sorted(built - sources)}")
            problems.expect(not any(s.startswith(("openssl ", "libidn2 ", "libunistring "))
                                    for s in sources),
                            f"{name}: {archive} names a library of the Linux program only")


def main(dist, version, commit_time, windows_deps=None):
    dist = Path(dist)
    problems = Problems()
    listed = sums(dist)
    for name, digest in listed.items():
        problems.expect(sha256(dist / name) == digest, f"SHA256SUMS: {name} has another checksum")
    deb = dist / f"kelvast_{version}_amd64.deb"
    control = deb_fields(deb)
    control["licence"] = deb_licence(deb)
    if windows_deps:
        zip_name = f"kelvast-{version}-windows-x86_64.zip"
        top = f"kelvast-{version}-windows-x86_64"
        files = set(zipfile.ZipFile(dist / zip_name).namelist())
        problems.expect(all(f == top + "/" or f.startswith(top + "/") for f in files),
                        f"{zip_name} holds more than the folder {top}")
        for name in ("kelvast.json", "winget/Kelvast.Kelvast.yaml"):
            problems.expect(name in listed, f"SHA256SUMS does not list {name}")
        url = check_scoop(problems, dist, version, zip_name, top, listed)
        if url:
            base = release_url(version)
            problems.expect(url == f"{base}/{zip_name}", f"kelvast.json: url {url} is not {base}/{zip_name}")
        check_winget(problems, dist, version, zip_name, listed, url, files, control)
    check_sbom(problems, dist, version, commit_time, listed, control, windows_deps)
    for problem in problems:
        print(f"{dist}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{dist}: manifests and bill of materials of {version}: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__.strip())
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]), *sys.argv[4:]))
