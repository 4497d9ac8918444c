#!/usr/bin/python3
"""The link check on made-up trees of Markdown files: the links and anchors it must find, the
faults it must name, and what it must leave alone (code, other sites, build output)."""
import os
import sys
import tempfile
import unittest

# The checker is imported from the source tree, which must stay as the checkout left it
# (tools/package refuses a checkout with files that are not committed): no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_links import heading_anchors, link_problems  # noqa: E402

# The documents every case starts from; a case adds or replaces files.
TREE = {
    "README.md": "# Tool\n\n## Requirements\n\nSee [the contract](docs/contract.md).\n",
    "docs/contract.md": (
        "# The caller's contract\n\n"
        "## Probing a clip: `--info`\n\n"
        "## Script arguments: `--arg NAME=VALUE`\n\n"
        "## Notes\n\n### Notes\n\n## Notes ##\n\n"
        "```\n# not a heading\n```\n"),
    "LICENSE": "license text\n",
}


def check(files):
    """The problems and the count of links checked of TREE with FILES added or replaced."""
    with tempfile.TemporaryDirectory() as folder:
        for name, text in {**TREE, **files}.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return link_problems(folder)


class Anchors(unittest.TestCase):
    def test_github_anchors(self):
        self.assertEqual(
            heading_anchors(TREE["docs/contract.md"]),
            ["the-callers-contract", "probing-a-clip---info", "script-arguments---arg-namevalue",
             "notes", "notes-1", "notes-2"])

    def test_repeated_headings_skip_an_anchor_already_taken(self):
        # "A 1" takes a-1 first, so the second "A" gets a-2 (GitHub's counting).
        self.assertEqual(heading_anchors("# A 1\n# A\n# A\n# A 1\n"), ["a-1", "a", "a-2", "a-1-1"])

    def test_a_link_in_a_heading_gives_its_text(self):
        self.assertEqual(heading_anchors("## See [Exit statuses](x.md#y) too\n"),
                         ["see-exit-statuses-too"])


class Links(unittest.TestCase):
    def test_accepted(self):
        # (case, text of page.md, how many of its links are followed)
        rows = [
            ("file", "[c](docs/contract.md)", 1),
            ("folder", "[d](docs/)", 1),
            ("not a Markdown file", "[l](LICENSE)", 1),
            ("anchor of this file", "# Page\n\n[p](#page)", 1),
            ("anchor with code and punctuation", "[i](docs/contract.md#probing-a-clip---info)", 1),
            ("repeated heading", "[n](docs/contract.md#notes-2)", 1),
            ("link text over two lines", "[the\ncontract](docs/contract.md#the-callers-contract)",
             1),
            ("link text of code", "[`docs/`](docs/)", 1),
            ("image", "![logo](LICENSE)", 1),
            ("title", '[c](docs/contract.md "the contract")', 1),
            ("angle brackets", "[c](<docs/contract.md>)", 1),
            ("reference definition", "[c]: docs/contract.md#notes", 1),
            ("encoded blank", "[b](with%20blank.md#b)", 1),
            ("other sites are not followed", "[k](https://example.org/missing#x)", 0),
            ("a link in a code block", "```\n[x](missing.md)\n```", 0),
            ("a link in a code span", "`[x](missing.md)` and ``[y](missing.md)``", 0),
        ]
        for name, text, followed in rows:
            with self.subTest(name):
                problems, checked = check({"page.md": text + "\n", "with blank.md": "# B\n"})
                self.assertEqual(problems, [])
                self.assertEqual(checked, 1 + followed)  # README's link and page.md's

    def test_from_a_subfolder_up(self):
        problems, _ = check({"docs/calling.md": "[r](../README.md#requirements)\n"})
        self.assertEqual(problems, [])

    def test_refused(self):
        # (case, text of page.md, the one problem it must give)
        rows = [
            ("missing file", "x\n[c](docs/contracts.md)",
             "page.md:2: docs/contracts.md: no such file or folder"),
            ("missing anchor", "[i](docs/contract.md#probing-a-clip--info)",
             "page.md:1: docs/contract.md#probing-a-clip--info: no heading of docs/contract.md "
             "has the anchor #probing-a-clip--info"),
            ("anchor of this file", "[r](#requirement)",
             "page.md:1: #requirement: no heading of page.md has the anchor #requirement"),
            ("a repetition too many", "[n](docs/contract.md#notes-3)",
             "page.md:1: docs/contract.md#notes-3: no heading of docs/contract.md has the "
             "anchor #notes-3"),
            ("a heading inside a code block", "[h](docs/contract.md#not-a-heading)",
             "page.md:1: docs/contract.md#not-a-heading: no heading of docs/contract.md has the "
             "anchor #not-a-heading"),
            ("anchor into a file that is not Markdown", "[l](LICENSE#top)",
             "page.md:1: LICENSE#top: an anchor into a file that is not Markdown"),
            ("absolute path", "[c](/docs/contract.md)",
             "page.md:1: /docs/contract.md: not relative; a link between the documents names its "
             "file from the linking one"),
            ("reference definition", "\n\n[c]: docs/missing.md",
             "page.md:3: docs/missing.md: no such file or folder"),
            ("link text over two lines", "[the\ncontract](docs/missing.md)",
             "page.md:1: docs/missing.md: no such file or folder"),
        ]
        for name, text, problem in rows:
            with self.subTest(name):
                problems, _ = check({"page.md": text + "\n"})
                self.assertEqual(problems, [problem])

    def test_every_markdown_file_of_the_tree_is_read(self):
        problems, _ = check({"tests/e2e/README.md": "[f](../fakeavs/README.md)\n"})
        self.assertEqual(problems, ["tests/e2e/README.md:1: ../fakeavs/README.md: no such file "
                                    "or folder"])

    def test_build_output_and_hidden_folders_are_left_out(self):
        problems, _ = check({"build/linux/x.md": "[m](missing.md)\n",
                             "dist/y.md": "[m](missing.md)\n",
                             ".git/z.md": "[m](missing.md)\n",
                             "docs/build/w.md": "[m](missing.md)\n"})
        self.assertEqual(problems, ["docs/build/w.md:1: missing.md: no such file or folder"])

    def test_a_folder_without_markdown_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            problems, checked = link_problems(folder)
        self.assertEqual(problems, [f"{folder}: no Markdown files"])
        self.assertEqual(checked, 0)


if __name__ == "__main__":
    unittest.main()
