#!/usr/bin/python3
"""The changelog check on made-up changelogs: each fault it must name, and the forms it must take."""
import os
import sys
import unittest

# The checker is imported from the source tree, which must stay as the checkout left it
# (tools/package refuses a checkout with files that are not committed): no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_changelog import changelog_problems  # noqa: E402


def changelog(*sections):
    return "# Changelog\n\nIntro.\n\n" + "\n".join(sections)


def section(heading, entry="- Something a caller sees."):
    return f"{heading}\n\n### Added\n\n{entry}\n"


V100 = section("## [1.0.0] - 2026-12-20")
V100_UNRELEASED = section("## [1.0.0] - Unreleased")
V010 = section("## [0.1.0] - 2026-12-16")


class ChangelogCheck(unittest.TestCase):
    def test_accepted(self):
        rows = [
            ("dated newest section", changelog(V100, V010), "1.0.0"),
            ("newest section being assembled", changelog(V100_UNRELEASED, V010), "1.0.0"),
            ("[Unreleased] above the released version",
             changelog(section("## [Unreleased]"), V100, V010), "1.0.0"),
            ("a note to the editors with a heading-like line",
             changelog("## [1.0.0] - Unreleased\n\n<!-- notes\n## [9.9.9] - bad\n-->\n"
                       "### Added\n\n- Entry.\n", V010), "1.0.0"),
            ("two releases on one day", changelog(section("## [1.0.1] - 2026-12-16"),
                                                   V010.replace("0.1.0", "1.0.0")), "1.0.1"),
        ]
        for name, text, version in rows:
            with self.subTest(name):
                self.assertEqual(changelog_problems(text, version), [])

    def test_refused(self):
        # (case, changelog, version in project(), a text the problem must contain)
        rows = [
            ("project version without a section", changelog(V100, V010), "1.1.0",
             "no section for 1.1.0, the version in project()"),
            ("project version below the newest", changelog(V100, V010), "0.1.0",
             "0.1.0, the version in project(), is not the newest section (1.0.0 is)"),
            ("project version not a version", changelog(V100), "1.0", "'1.0' is not a version"),
            ("heading without a date", changelog("## [1.0.0]\n\n### Added\n\n- A.\n"), "1.0.0",
             "is not '## [X.Y.Z] - YYYY-MM-DD'"),
            ("two-part version", changelog(section("## [1.0] - 2026-12-20")), "1.0.0",
             "is not '## [X.Y.Z] - YYYY-MM-DD'"),
            ("a day that does not exist", changelog(section("## [1.0.0] - 2026-02-30")), "1.0.0",
             "2026-02-30 is not a date"),
            ("an older version unreleased", changelog(V100, section("## [0.1.0] - Unreleased")),
             "1.0.0", "only the newest version may be unreleased"),
            ("unreleased version below [Unreleased]",
             changelog(section("## [Unreleased]"), V100_UNRELEASED), "1.0.0",
             "only the newest version may be unreleased"),
            ("[Unreleased] below a version", changelog(V100, section("## [Unreleased]"), V010),
             "1.0.0", "[Unreleased] must be the first section"),
            ("versions going up", changelog(V010, V100), "0.1.0",
             "1.0.0 follows 0.1.0; the newest version comes first"),
            ("the same version twice", changelog(V100, V100), "1.0.0",
             "1.0.0 follows 1.0.0"),
            ("dates going up", changelog(V100, section("## [0.1.0] - 2027-01-01")), "1.0.0",
             "0.1.0 is dated 2027-01-01, after 1.0.0 (2026-12-20)"),
            ("a section without entries", changelog("## [1.0.0] - 2026-12-20\n\nWords.\n", V010),
             "1.0.0", "1.0.0 has no entry"),
            ("entries outside a kind heading",
             changelog("## [1.0.0] - 2026-12-20\n\n- Loose.\n", V010), "1.0.0",
             "1.0.0 has no entry"),
            ("an entry only inside a note",
             changelog("## [1.0.0] - Unreleased\n\n### Added\n\n<!--\n- Hidden.\n-->\n", V010),
             "1.0.0", "1.0.0 has no entry"),
        ]
        for name, text, version, expected in rows:
            with self.subTest(name):
                problems = changelog_problems(text, version)
                self.assertTrue(any(expected in p for p in problems),
                                f"expected '{expected}' among {problems}")


if __name__ == "__main__":
    unittest.main()
