#!/usr/bin/env python3
"""What the release archives say about themselves, computed in one place for scripts/package and
the Windows build: the package version, the Debian changelog, the libraries each program embeds
(their licence texts, the .deb's Built-Using field, the bill of materials) and the Scoop and
winget manifests.

  release_files.py version [--root DIR]
  release_files.py debian-changelog --version V --maintainer M
  release_files.py licence-texts linux|windows
  release_files.py built-using --linux-deps DIR
"""

import argparse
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


def recipe_source(program, name, deps_prefix, root=ROOT):
    """The Debian source package a dependency recipe built: the Linux recipe names its version, the
    Windows one writes what it took into its prefix."""
    if program == "linux":
        recipe = (Path(root) / "scripts" / "deps" / "linux.sh").read_text(encoding="utf-8")
        found = re.search(rf"^{re.escape(name)}_version=(\S+)", recipe, re.M)
        if not found:
            raise ReleaseError(f"scripts/deps/linux.sh names no version of {name}")
        return (name, found.group(1))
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
    args = parser.parse_args(argv)

    if args.command == "version":
        print(package_version(args.root))
    elif args.command == "debian-changelog":
        sys.stdout.write(debian_changelog(ROOT, args.version, args.maintainer))
    elif args.command == "licence-texts":
        print("\n".join(licence_texts(args.program)))
    elif args.command == "built-using":
        print(built_using(args.linux_deps))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except ReleaseError as e:
        print(f"release_files: {e}", file=sys.stderr)
        sys.exit(1)
