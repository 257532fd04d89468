#!/usr/bin/env python3
"""What the release archives say about themselves, computed in one place for scripts/package and
the Windows build: the package version, the Debian changelog, the libraries each program embeds
(their licence texts, the .deb's Built-Using field, the bill of materials) and the Scoop and
winget manifests.

  release_files.py version [--root DIR]
  release_files.py debian-changelog --version V --maintainer M
  release_files.py licence-texts linux|windows
  release_files.py built-using --linux-deps DIR
  release_files.py control-description
  release_files.py manifests --dist DIR --version V --archive FILE --top DIR --url URL
  release_files.py sbom --dist DIR --version V --time T --url URL --linux-deps DIR
                        [--windows-deps DIR]
"""

import argparse
import hashlib
import json
import re
import subprocess
import sys
import textwrap
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# A source archive has no history; scripts/package writes the version it was made for into it.
VERSION_FILE = "PACKAGE_VERSION"
PUBLISHER = "The kelvast authors"
HOMEPAGE = "https://kelvast.dev/"
SHORT_DESCRIPTION = "command-line client for a hosted API-testing service"
DESCRIPTION = (
    "kelvast logs in to the service; manages teams, workspaces, collections of saved HTTP "
    "requests and environments; imports a collection file or a curl command; and runs a saved "
    "request locally, with placeholders replaced from an environment, or on the service, with a "
    "trace in which secrets are masked."
)
HEADING = re.compile(r"^## (\S.*?)\s*$")
RELEASE = re.compile(r"^[0-9]+(\.[0-9]+)*$")


class ReleaseError(Exception):
    pass


def git(root, *args):
    done = subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise ReleaseError(f"git {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def project_version(root):
    text = (Path(root) / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(kelvast VERSION ([0-9.]+)", text, re.M)
    if not found:
        raise ReleaseError("no version in the project() line of CMakeLists.txt")
    return found.group(1)


def changelog_sections(text):
    """The sections of CHANGELOG.md, newest first, as (heading, lines of its body)."""
    sections = []
    for line in text.splitlines():
        heading = HEADING.match(line)
        if heading:
            sections.append((heading.group(1), []))
        elif sections:
            sections[-1][1].append(line)
    return sections


def in_own_checkout(root):
    """True when root is the top of a git checkout, not a folder inside someone else's."""
    try:
        top = git(root, "rev-parse", "--show-toplevel").strip()
    except (ReleaseError, OSError):
        return False
    return Path(top).resolve() == Path(root).resolve()


def snapshot_version(project, commit_time, short_hash):
    # "+git" sorts after the release itself in Debian's ordering, and the time before the hash
    # keeps later snapshots sorting after earlier ones.
    stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(commit_time))
    return f"{project}+git{stamp}.{short_hash}"


def package_version(root=ROOT):
    """The version the packages carry: the project's version when the newest section of the
    changelog is that release, else a snapshot version naming the commit."""
    root = Path(root)
    project = project_version(root)
    if not in_own_checkout(root):
        stored = root / VERSION_FILE
        if stored.is_file():
            return stored.read_text(encoding="utf-8").strip()
        raise ReleaseError(f"{root} is neither a git checkout nor a source archive with {VERSION_FILE}")
    sections = changelog_sections((root / "CHANGELOG.md").read_text(encoding="utf-8"))
    if sections and sections[0][0] == project:
        return project
    commit_time, short_hash = git(root, "log", "-1", "--format=%ct %h", "--abbrev=12").split()
    return snapshot_version(project, int(commit_time), short_hash)


def heading_times(root):
    """For each heading of CHANGELOG.md, the commit time of the commit that last added it."""
    log = git(root, "log", "--reverse", "--no-renames", "-p", "--format=commit %ct", "--",
              "CHANGELOG.md")
    added = {}
    when = None
    plus, minus = set(), set()

    def settle():
        for heading in plus - minus:
            added[heading] = when

    for line in log.splitlines():
        if line.startswith("commit "):
            settle()
            when = int(line.split()[1])
            plus, minus = set(), set()
        elif line.startswith("+## "):
            plus.add(HEADING.match(line[1:]).group(1))
        elif line.startswith("-## "):
            minus.add(HEADING.match(line[1:]).group(1))
    settle()
    return added


def changelog_items(lines):
    """A section's paragraphs and list items, each as one string."""
    items = []
    current = None
    for line in lines:
        if not line.strip():
            current = None
        elif line.startswith("- "):
            current = [line[2:].strip()]
            items.append(current)
        elif current is not None:
            current.append(line.strip())
        else:
            current = [line.strip()]
            items.append(current)
    return [" ".join(item) for item in items]


def debian_changelog(root, version, maintainer):
    root = Path(root)
    project = project_version(root)
    sections = changelog_sections((root / "CHANGELOG.md").read_text(encoding="utf-8"))
    if not sections:
        raise ReleaseError("CHANGELOG.md has no section")
    times = heading_times(root)
    entries = []
    for index, (heading, lines) in enumerate(sections):
        if heading == "Unreleased":
            if index != 0:
                raise ReleaseError("the Unreleased section of CHANGELOG.md is not its newest")
            entry_version = version
        elif RELEASE.match(heading):
            entry_version = heading
        else:
            raise ReleaseError(f"CHANGELOG.md heading '{heading}' is neither a version nor Unreleased")
        if index == 0 and entry_version != version:
            raise ReleaseError(
                f"the newest section of CHANGELOG.md is {heading}, the package version {version}"
                f" (project {project})")
        if heading not in times:
            raise ReleaseError(f"no commit added the heading '{heading}' of CHANGELOG.md")
        items = changelog_items(lines)
        if not items:
            raise ReleaseError(f"the section {heading} of CHANGELOG.md is empty")
        body = "\n".join(
            textwrap.fill(item, width=78, initial_indent="  * ", subsequent_indent="    ",
                          break_on_hyphens=False, break_long_words=False) for item in items)
        date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(times[heading]))
        entries.append(f"kelvast ({entry_version}) unstable; urgency=medium\n\n{body}\n\n"
                       f" -- {maintainer}  {date}\n")
    return "\n".join(entries)


# --- what the programs embed --------------------------------------------------------------------

def libraries(root=ROOT):
    return json.loads((Path(root) / "scripts" / "deps" / "embedded.json").read_text(encoding="utf-8"))


def licence_texts(program, root=ROOT):
    texts = []
    for library in libraries(root):
        if program in library["programs"]:
            texts += [t for t in library["texts"] if t not in texts]
    return sorted(texts)


def debian_source_of(package):
    done = subprocess.run(
        ["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}", package],
        capture_output=True, text=True)
    if done.returncode != 0 or "\t" not in done.stdout:
        raise ReleaseError(f"the Debian package {package} is not installed")
    return tuple(done.stdout.split("\t"))


LINUX_RECIPES = ("linux.sh", "openssl.sh")


def recipe_source(program, name, deps_prefix, root=ROOT):
    """The Debian source package a dependency recipe built: the Linux recipes (libcurl's in
    linux.sh, OpenSSL's in openssl.sh) name their versions, the Windows one writes what it took
    into its prefix."""
    if program == "linux":
        for recipe in LINUX_RECIPES:
            text = (Path(root) / "scripts" / "deps" / recipe).read_text(encoding="utf-8")
            found = re.search(rf"^{re.escape(name)}_version=(\S+)", text, re.M)
            if found:
                return (name, found.group(1))
        raise ReleaseError(f"no recipe of scripts/deps ({', '.join(LINUX_RECIPES)}) names a"
                           f" version of {name}")
    versions = Path(deps_prefix) / "versions.txt"
    for line in versions.read_text(encoding="utf-8").splitlines():
        package, _, version = line.partition(" ")
        if package == name:
            return (package, version)
    raise ReleaseError(f"{versions} names no version of {name}")


def embedded(program, deps_prefix, root=ROOT):
    """The libraries a program embeds, each with its Debian source package and version."""
    found = []
    for library in libraries(root):
        origin = library["programs"].get(program)
        if origin is None:
            continue
        if origin.startswith("recipe:"):
            source = recipe_source(program, origin[len("recipe:"):], deps_prefix, root)
        else:
            source = debian_source_of(origin)
        found.append({**library, "source": source[0], "source_version": source[1]})
    return found


def built_using(deps_prefix, root=ROOT):
    sources = sorted({(lib["source"], lib["source_version"])
                      for lib in embedded("linux", deps_prefix, root)})
    return ", ".join(f"{name} (= {version})" for name, version in sources)


# --- the package managers' manifests --------------------------------------------------------------

def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def scoop_manifest(version, url, digest, top):
    # The update URLs are this release's with the version as the placeholder Scoop fills in.
    return {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "homepage": HOMEPAGE,
        "license": "MIT",
        "url": url,
        "hash": digest,
        "extract_dir": top,
        "bin": "kelvast.exe",
        "checkver": {
            "url": url.rsplit("/", 1)[0].replace(f"/{version}", "") + "/",
            "regex": r"kelvast-([\w.+]+)-windows-x86_64\.zip",
        },
        "autoupdate": {
            "url": url.replace(version, "$version"),
            "extract_dir": top.replace(version, "$version"),
        },
    }


def yaml_string(value):
    # JSON strings are YAML strings: every value is quoted and escaped the same way.
    return json.dumps(value, ensure_ascii=False)


def winget_manifests(version, url, digest, top):
    """The three files of a winget manifest (version, installer, default locale), by file name."""
    identifier = "Kelvast.Kelvast"
    head = (f"PackageIdentifier: {identifier}\nPackageVersion: {yaml_string(version)}\n")
    tail = "ManifestVersion: 1.6.0\n"
    return {
        f"{identifier}.yaml": head + "DefaultLocale: en-US\nManifestType: version\n" + tail,
        f"{identifier}.installer.yaml": (
            head
            + "InstallerType: zip\n"
            + "NestedInstallerType: portable\n"
            + "NestedInstallerFiles:\n"
            + f"  - RelativeFilePath: {yaml_string(top + chr(92) + 'kelvast.exe')}\n"
            + "    PortableCommandAlias: kelvast\n"
            + "Installers:\n"
            + "  - Architecture: x64\n"
            + f"    InstallerUrl: {yaml_string(url)}\n"
            + f"    InstallerSha256: {digest.upper()}\n"
            + "ManifestType: installer\n" + tail),
        f"{identifier}.locale.en-US.yaml": (
            head
            + "PackageLocale: en-US\n"
            + f"Publisher: {yaml_string(PUBLISHER)}\n"
            + "PackageName: kelvast\n"
            + f"PackageUrl: {yaml_string(HOMEPAGE)}\n"
            + "License: MIT\n"
            + f"ShortDescription: {yaml_string(SHORT_DESCRIPTION)}\n"
            + f"Description: {yaml_string(DESCRIPTION)}\n"
            + "ManifestType: defaultLocale\n" + tail),
    }


# --- the bill of materials -------------------------------------------------------------------------

def spdx_id(*parts):
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]+", "-", p).strip("-") for p in parts)


def upstream_version(debian_version):
    without_epoch = debian_version.split(":", 1)[-1]
    return without_epoch.rsplit("-", 1)[0] if "-" in without_epoch else without_epoch


def sbom(dist, version, commit_time, release_url, programs):
    """An SPDX 2.3 document: each shipped archive, and for each the libraries its program embeds.
    programs maps an archive's file name to the libraries (as embedded() gives them) inside it."""
    packages = []
    relationships = []
    library_ids = {}
    for archive, libs in programs.items():
        archive_id = spdx_id("Package", archive)
        packages.append({
            "SPDXID": archive_id,
            "name": "kelvast",
            "versionInfo": version,
            "packageFileName": archive,
            "supplier": f"Organization: {PUBLISHER}",
            "downloadLocation": f"{release_url}/{archive}",
            "homepage": HOMEPAGE,
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(Path(dist) / archive)}],
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "MIT",
            "copyrightText": f"2026 {PUBLISHER}",
            "primaryPackagePurpose": "APPLICATION",
        })
        relationships.append({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                              "relatedSpdxElement": archive_id})
        for lib in libs:
            key = (lib["name"], lib["source"], lib["source_version"])
            if key not in library_ids:
                library_ids[key] = spdx_id("Library", lib["name"], lib["source_version"])
                purl_version = lib["source_version"].replace(":", "%3A").replace("+", "%2B")
                packages.append({
                    "SPDXID": library_ids[key],
                    "name": lib["name"],
                    "versionInfo": upstream_version(lib["source_version"]),
                    "sourceInfo": f"built from Debian's source package {lib['source']}"
                                  f" (= {lib['source_version']})",
                    "downloadLocation": "NOASSERTION",
                    "filesAnalyzed": False,
                    "licenseConcluded": "NOASSERTION",
                    "licenseDeclared": lib["licence"],
                    "copyrightText": "NOASSERTION",
                    "primaryPackagePurpose": "LIBRARY",
                    "externalRefs": [{
                        "referenceCategory": "PACKAGE-MANAGER",
                        "referenceType": "purl",
                        "referenceLocator":
                            f"pkg:deb/debian/{lib['source']}@{purl_version}?arch=source",
                    }],
                })
            relationships.append({"spdxElementId": archive_id, "relationshipType": "STATIC_LINK",
                                  "relatedSpdxElement": library_ids[key]})
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"kelvast-{version}",
        "documentNamespace": f"{HOMEPAGE}spdx/kelvast-{version}",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(commit_time)),
            "creators": [f"Organization: {PUBLISHER}", "Tool: kelvast-scripts-package"],
        },
        "packages": packages,
        "relationships": relationships,
    }


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(prog="release_files.py")
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("version")
    c.add_argument("--root", default=ROOT)
    c = commands.add_parser("debian-changelog")
    c.add_argument("--version", required=True)
    c.add_argument("--maintainer", required=True)
    c = commands.add_parser("licence-texts")
    c.add_argument("program", choices=["linux", "windows"])
    c = commands.add_parser("built-using")
    c.add_argument("--linux-deps", required=True)
    commands.add_parser("control-description")
    c = commands.add_parser("manifests")
    for option in ("--dist", "--version", "--archive", "--top", "--url"):
        c.add_argument(option, required=True)
    c = commands.add_parser("sbom")
    for option in ("--dist", "--version", "--time", "--url", "--linux-deps"):
        c.add_argument(option, required=True)
    c.add_argument("--windows-deps")
    args = parser.parse_args(argv)

    if args.command == "version":
        print(package_version(args.root))
    elif args.command == "debian-changelog":
        sys.stdout.write(debian_changelog(ROOT, args.version, args.maintainer))
    elif args.command == "licence-texts":
        print("\n".join(licence_texts(args.program)))
    elif args.command == "built-using":
        print(built_using(args.linux_deps))
    elif args.command == "control-description":
        # The .deb says the same as the package managers' manifests.
        print(f"Description: {SHORT_DESCRIPTION}")
        print(textwrap.fill(DESCRIPTION, width=79, initial_indent=" ", subsequent_indent=" "))
    elif args.command == "manifests":
        digest = sha256(Path(args.dist) / args.archive)
        manifest = scoop_manifest(args.version, args.url, digest, args.top)
        write(Path(args.dist) / "kelvast.json", json.dumps(manifest, indent=2) + "\n")
        folder = Path(args.dist) / "winget"
        folder.mkdir(exist_ok=True)
        for name, text in winget_manifests(args.version, args.url, digest, args.top).items():
            write(folder / name, text)
    elif args.command == "sbom":
        dist = Path(args.dist)
        linux = embedded("linux", args.linux_deps)
        programs = {f"kelvast_{args.version}_amd64.deb": linux,
                    f"kelvast-{args.version}-linux-x86_64.tar.gz": linux}
        if args.windows_deps:
            programs[f"kelvast-{args.version}-windows-x86_64.zip"] = embedded(
                "windows", args.windows_deps)
        document = sbom(dist, args.version, int(args.time), args.url, programs)
        write(dist / f"kelvast-{args.version}.spdx.json", json.dumps(document, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except ReleaseError as e:
        print(f"release_files: {e}", file=sys.stderr)
        sys.exit(1)
