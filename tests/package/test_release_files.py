"""The package version and the Debian changelog, computed from small git checkouts made here."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import release_files  # noqa: E402

MAINTAINER = "kelvast maintainers <maintainers@kelvast.dev>"
RELEASE_1_2 = "## 1.2.0\n\nThe first release.\n\n- Log in.\n"


def project(version):
    return f"cmake_minimum_required(VERSION 3.25)\nproject(kelvast VERSION {version} LANGUAGES CXX)\n"


class Checkout:
    """A git checkout whose commits carry chosen times."""

    def __init__(self, folder):
        self.root = Path(folder)
        self.run("init", "-q")

    def run(self, *args, when=None):
        env = dict(os.environ, GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@example.com",
                   GIT_COMMITTER_NAME="a", GIT_COMMITTER_EMAIL="a@example.com")
        if when is not None:
            env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = f"@{when} +0000"
        return subprocess.run(["git", "-C", str(self.root), *args], env=env, check=True,
                              capture_output=True, text=True).stdout

    def commit(self, when, files):
        for name, text in files.items():
            (self.root / name).write_text(text, encoding="utf-8")
        self.run("add", "-A")
        self.run("commit", "-q", "-m", f"at {when}", when=when)
        return self.run("rev-parse", "--short=12", "HEAD").strip()


class PackageVersion(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.checkout = Checkout(self.folder.name)

    def test_release_or_snapshot_by_the_newest_heading(self):
        # 2027-01-02 09:26:16 UTC
        when = 1798881976
        # (seconds after 2027-01-02 09:26:16 UTC, project version, changelog, expected version
        # with the commit's short hash in place of HASH)
        cases = [
            (0, "1.2.0", "# Changelog\n\n" + RELEASE_1_2, "1.2.0"),
            (1, "1.2.0", "# Changelog\n\n## Unreleased\n\n- More.\n\n" + RELEASE_1_2,
             "1.2.0+git20270102092617.HASH"),
            # A changelog that has not reached the project's version yet is no release of it.
            (2, "1.2.0", "# Changelog\n\n## 1.1.0\n\n- Older.\n", "1.2.0+git20270102092618.HASH"),
            (3, "1.3.0", "# Changelog\n\n" + RELEASE_1_2, "1.3.0+git20270102092619.HASH"),
            (3600 * 15, "1.2.0", "# Changelog\n\nNothing yet.\n", "1.2.0+git20270103002616.HASH"),
        ]
        for later, version, changelog, expected in cases:
            with self.subTest(version=version, changelog=changelog):
                short = self.checkout.commit(when + later, {
                    "CMakeLists.txt": project(version), "CHANGELOG.md": changelog})
                got = release_files.package_version(self.checkout.root)
                self.assertEqual(got, expected.replace("HASH", short))

    def test_snapshots_sort_after_the_release_and_in_commit_order(self):
        changelog = "## Unreleased\n\n- More.\n\n" + RELEASE_1_2
        first_commit = self.checkout.commit(1798881976, {
            "CMakeLists.txt": project("1.2.0"), "CHANGELOG.md": changelog})
        first = release_files.package_version(self.checkout.root)
        self.checkout.commit(1798881976 + 86400 * 40, {"CHANGELOG.md": changelog + "\n"})
        second = release_files.package_version(self.checkout.root)
        self.assertIn(first_commit, first)
        for newer, older in [(first, "1.2.0"), (second, first), ("1.2.1", second)]:
            with self.subTest(newer=newer, older=older):
                compared = subprocess.run(["dpkg", "--compare-versions", newer, "gt", older])
                self.assertEqual(compared.returncode, 0, f"{newer} does not sort after {older}")

    def test_a_tree_without_history_takes_the_version_written_into_it(self):
        outer = self.checkout
        outer.commit(1798881976, {"CMakeLists.txt": project("1.2.0"), "CHANGELOG.md": RELEASE_1_2})
        # Unpacked inside someone else's checkout: that checkout's history is not ours.
        tree = outer.root / "kelvast-1.2.0+git20270101000000.0123456789ab"
        tree.mkdir()
        (tree / "CMakeLists.txt").write_text(project("1.2.0"), encoding="utf-8")
        (tree / "CHANGELOG.md").write_text("## Unreleased\n\n- More.\n\n" + RELEASE_1_2,
                                           encoding="utf-8")
        with self.assertRaisesRegex(release_files.ReleaseError, "neither a git checkout"):
            release_files.package_version(tree)
        (tree / "PACKAGE_VERSION").write_text("1.2.0+git20270101000000.0123456789ab\n",
                                              encoding="utf-8")
        self.assertEqual(release_files.package_version(tree),
                         "1.2.0+git20270101000000.0123456789ab")


class DebianChangelog(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.checkout = Checkout(self.folder.name)

    def parsed(self, text):
        path = Path(self.folder.name) / "changelog.out"
        path.write_text(text, encoding="utf-8")
        fields = subprocess.run(
            ["dpkg-parsechangelog", "-l", str(path), "--all", "--format", "rfc822"],
            capture_output=True, text=True, check=True).stdout.splitlines()
        versions = [f.split(": ")[1] for f in fields if f.startswith("Version: ")]
        dates = [int(f.split(": ")[1]) for f in fields if f.startswith("Timestamp: ")]
        return list(zip(versions, dates))

    def test_one_entry_per_section_dated_by_the_commit_that_added_its_heading(self):
        self.checkout.commit(1000000000, {"CMakeLists.txt": project("1.2.0"),
                                          "CHANGELOG.md": "# Changelog\n\n" + RELEASE_1_2})
        unreleased = "## Unreleased\n\n- Colour on a terminal.\n\n"
        self.checkout.commit(1000100000, {"CHANGELOG.md": "# Changelog\n\n" + unreleased
                                          + RELEASE_1_2})
        # Later edits of a section's text do not move its date.
        self.checkout.commit(1000200000, {"CHANGELOG.md": "# Changelog\n\n" + unreleased
                                          + "- A second item.\n\n" + RELEASE_1_2
                                          + "- Manage teams.\n"})
        version = release_files.package_version(self.checkout.root)
        text = release_files.debian_changelog(self.checkout.root, version, MAINTAINER)
        self.assertEqual(self.parsed(text), [(version, 1000100000), ("1.2.0", 1000000000)])
        self.assertIn("\n  * Colour on a terminal.\n  * A second item.\n\n -- " + MAINTAINER, text)
        self.assertIn("\n  * The first release.\n  * Log in.\n  * Manage teams.\n", text)

        # The release: Unreleased becomes 1.3.0 in one commit, which dates it.
        self.checkout.commit(1000300000, {
            "CMakeLists.txt": project("1.3.0"),
            "CHANGELOG.md": "# Changelog\n\n" + unreleased.replace("Unreleased", "1.3.0")
            + RELEASE_1_2})
        version = release_files.package_version(self.checkout.root)
        self.assertEqual(version, "1.3.0")
        text = release_files.debian_changelog(self.checkout.root, version, MAINTAINER)
        self.assertEqual(self.parsed(text), [("1.3.0", 1000300000), ("1.2.0", 1000000000)])

    def test_a_heading_added_again_takes_the_later_date(self):
        self.checkout.commit(1000000000, {"CMakeLists.txt": project("1.2.0"),
                                          "CHANGELOG.md": "## Unreleased\n\n- A.\n\n" + RELEASE_1_2})
        self.checkout.commit(1000100000, {"CHANGELOG.md": RELEASE_1_2})
        self.checkout.commit(1000200000, {"CHANGELOG.md": "## Unreleased\n\n- B.\n\n" + RELEASE_1_2})
        version = release_files.package_version(self.checkout.root)
        text = release_files.debian_changelog(self.checkout.root, version, MAINTAINER)
        self.assertEqual(self.parsed(text)[0], (version, 1000200000))

    def test_long_items_are_wrapped_within_eighty_columns(self):
        long_item = "- " + " ".join(["`word`"] * 40) + "\n  continued on a second line.\n"
        self.checkout.commit(1000000000, {"CMakeLists.txt": project("1.2.0"),
                                          "CHANGELOG.md": "## 1.2.0\n\n" + long_item})
        text = release_files.debian_changelog(self.checkout.root, "1.2.0", MAINTAINER)
        body = [line for line in text.splitlines() if line.startswith("  ")]
        self.assertLessEqual(max(len(line) for line in body), 80)
        self.assertTrue(body[0].startswith("  * `word`"))
        self.assertTrue(all(line.startswith("    ") for line in body[1:]), body)
        self.assertTrue(body[-1].endswith("continued on a second line."))

    def test_sections_that_cannot_become_entries_are_refused(self):
        cases = [
            ("1.2.0", "## 1.1.0\n\n- Older.\n", "1.2.0", "newest section of CHANGELOG.md is 1.1.0"),
            ("1.2.0", "## Next\n\n- Soon.\n\n" + RELEASE_1_2, "1.2.0", "heading 'Next'"),
            ("1.2.0", RELEASE_1_2 + "\n## Unreleased\n\n- Late.\n", "1.2.0", "not its newest"),
            ("1.2.0", "## Unreleased\n\n" + RELEASE_1_2, None, "section Unreleased .* is empty"),
            ("1.2.0", "# Changelog\n", "1.2.0", "has no section"),
        ]
        for number, (version, changelog, package, message) in enumerate(cases):
            with self.subTest(changelog=changelog):
                self.checkout.commit(1000000000 + number, {
                    "CMakeLists.txt": project(version), "CHANGELOG.md": changelog})
                package = package or release_files.package_version(self.checkout.root)
                with self.assertRaisesRegex(release_files.ReleaseError, message):
                    release_files.debian_changelog(self.checkout.root, package, MAINTAINER)


class RecipeSources(unittest.TestCase):
    """The source package and version each library built by a recipe is listed with."""

    def test_each_linux_recipe_names_the_version_of_its_own_source(self):
        with tempfile.TemporaryDirectory() as folder:
            deps = Path(folder) / "scripts" / "deps"
            deps.mkdir(parents=True)
            (deps / "linux.sh").write_text(
                "# built over the OpenSSL of openssl.sh\ncurl_version=7.88.1-10+deb12u15\n",
                encoding="utf-8")
            (deps / "openssl.sh").write_text(
                "# not openssl_version=3.0.0 in a comment\nopenssl_version=3.0.22-1~deb12u2\n",
                encoding="utf-8")
            for name, version in [("curl", "7.88.1-10+deb12u15"),
                                  ("openssl", "3.0.22-1~deb12u2")]:
                with self.subTest(name):
                    self.assertEqual(release_files.recipe_source("linux", name, "/nowhere", folder),
                                     (name, version))
            with self.assertRaisesRegex(release_files.ReleaseError, "version of zlib"):
                release_files.recipe_source("linux", "zlib", "/nowhere", folder)

    def test_every_library_the_linux_program_builds_by_recipe_has_one(self):
        recipes = [(library["name"], library["programs"]["linux"][len("recipe:"):])
                   for library in release_files.libraries()
                   if library["programs"].get("linux", "").startswith("recipe:")]
        self.assertIn(("OpenSSL", "openssl"), recipes)
        for library, name in recipes:
            with self.subTest(library):
                source, version = release_files.recipe_source("linux", name, "/nowhere")
                self.assertEqual(source, name)
                self.assertRegex(version, r"^[0-9][0-9a-z.+~-]*$")


if __name__ == "__main__":
    unittest.main()
