#!/usr/bin/python3
"""Checks the relative links of the Markdown files in a folder: README.md, CHANGELOG.md, docs/
and the notes beside the tests in the checkout, or the documents a package installs.

  check_links.py FOLDER

Every `*.md` file under FOLDER is read, but those in hidden folders and in the build/ and dist/
trees at its top (build output, packages). A link is `[text](target)`, `![alt](target)` or a
reference definition `[name]: target`, outside fenced code blocks and code spans; its text may
run over several lines. A target with a scheme (`https:`, `mailto:`) leaves the tree and is not
followed. Every other target must
- be relative: one that starts with `/` names no file in a package;
- name a file or folder that exists, relative to the linking file (or be a bare `#anchor`);
- where it has an anchor, name a Markdown file (or be a bare `#anchor`) with a heading whose
  anchor that is, as GitHub makes them: the heading's text (a link's text, not its target) in
  lower case, everything but letters, digits, `-`, `_` and blanks dropped, each blank made `-`;
  a heading whose anchor came before gets `-1`, the next `-2`, and so on. Only `#` headings make
  anchors here (the documents use no underlined ones).

Prints each broken link as FILE:LINE: TARGET: what is wrong and exits with 1; a folder without
Markdown files fails too, so that a wrong FOLDER cannot pass. Otherwise prints how many links
were checked and exits with 0.
"""
import os
import re
import sys
import urllib.parse

SKIPPED_AT_TOP = {"build", "dist"}
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
# Code spans: a run of backticks up to the next run of the same length (CommonMark's rule).
CODE_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)
# [text](target "title") and ![alt](target); the text may hold one level of brackets.
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]"
                         r"\(\s*(<[^<>\n]*>|[^\s()]+)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[([^\]]+)\]:[ \t]*(<[^<>\n]*>|\S+)", re.M)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def without_fences(text):
    """TEXT with the lines of every fenced code block blanked out, line breaks kept."""
    lines = text.split("\n")
    fence = None
    for i, line in enumerate(lines):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                    and not line.strip().strip(fence[0]):
                fence = None
            lines[i] = ""
        elif match:
            fence = match.group(1)
            lines[i] = ""
    return "\n".join(lines)


def prose(text):
    """TEXT without its fenced code blocks and code spans, line breaks kept, so that positions
    still give line numbers. A code span's place keeps one character, so that a link text made
    of code (`[`docs/`](...)`) is still a link."""
    return CODE_SPAN.sub(lambda m: "c" + "\n" * m.group(0).count("\n"), without_fences(text))


def heading_anchors(text):
    """The anchors of the headings of a Markdown TEXT, in order."""
    anchors = []
    occurrences = {}
    for line in without_fences(text).split("\n"):
        match = HEADING.match(line)
        if not match:
            continue
        # The text a reader sees: a link's text, a code span's code (its backticks are dropped
        # with the other punctuation).
        title = INLINE_LINK.sub(lambda m: m.group(1), match.group(2) or "")
        slug = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
        anchor = slug
        while anchor in occurrences:
            occurrences[slug] += 1
            anchor = f"{slug}-{occurrences[slug]}"
        occurrences[anchor] = 0
        anchors.append(anchor)
    return anchors


def links(text):
    """(line, target) of every link of a Markdown TEXT, in order."""
    plain = prose(text)
    found = [(m.start(), m.group(2)) for m in INLINE_LINK.finditer(plain)]
    found += [(m.start(), m.group(2)) for m in REFERENCE.finditer(plain)]
    return [(plain.count("\n", 0, start) + 1, target.strip("<>"))
            for start, target in sorted(found)]


def markdown_files(folder):
    """The Markdown files under FOLDER that are checked, as paths relative to it, sorted."""
    files = []
    for top, folders, names in os.walk(folder):
        at_top = os.path.samefile(top, folder)
        folders[:] = sorted(f for f in folders
                            if not f.startswith(".") and not (at_top and f in SKIPPED_AT_TOP))
        files += [os.path.relpath(os.path.join(top, n), folder) for n in names if n.endswith(".md")]
    return sorted(files)


def link_problems(folder):
    """What is wrong with the links of the Markdown files under FOLDER, one line each, and how
    many links were checked."""
    files = markdown_files(folder)
    if not files:
        return [f"{folder}: no Markdown files"], 0
    anchors = {}

    def anchors_of(path):
        if path not in anchors:
            with open(path, encoding="utf-8") as f:
                anchors[path] = set(heading_anchors(f.read()))
        return anchors[path]

    problems = []
    checked = 0
    for name in files:
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for line, target in links(text):
            if SCHEME.match(target) or target.startswith("//"):
                continue
            checked += 1
            where = f"{name}:{line}: {target}"
            file_part, _, anchor = target.partition("#")
            file_part = urllib.parse.unquote(file_part)
            if target.startswith("/"):
                problems.append(f"{where}: not relative; a link between the documents names "
                                "its file from the linking one")
                continue
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            if not os.path.exists(linked):
                problems.append(f"{where}: no such file or folder")
                continue
            if not anchor:
                continue
            if os.path.isdir(linked) or not linked.endswith(".md"):
                problems.append(f"{where}: an anchor into a file that is not Markdown")
            elif urllib.parse.unquote(anchor) not in anchors_of(linked):
                problems.append(f"{where}: no heading of {os.path.relpath(linked, folder)} "
                                f"has the anchor #{anchor}")
    return problems, checked


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_links.py FOLDER")
    problems, checked = link_problems(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"links: {len(problems)} broken of {checked}")
        return 1
    print(f"links: {checked} relative links checked, all found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
