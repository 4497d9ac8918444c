#!/usr/bin/python3
"""Checks CHANGELOG.md against the version in project().

  python3 check_changelog.py CHANGELOG.md VERSION

The version's section must be there and be the newest: callers read what a binary that prints
VERSION does from it. Around that, the file must keep the form the sections are read in:
- a section heading is `## [X.Y.Z] - YYYY-MM-DD`; the newest may say `Unreleased` instead of a
  date while it is being assembled, unless an `## [Unreleased]` section stands above it;
- `## [Unreleased]`, where there is one, is the first section;
- versions go down from section to section, and dates never go up;
- every version's section has at least one entry (`- ...`) under a `### ` heading.
Exits with 0, or prints what is wrong, one line each, and exits with 1.
"""
import datetime
import re
import sys

VERSION = re.compile(r"^\d+\.\d+\.\d+$")
HEADING = re.compile(r"^## \[(\d+)\.(\d+)\.(\d+)\] - (\d{4}-\d{2}-\d{2}|Unreleased)$")


def changelog_problems(text, version):
    """What is wrong with the changelog TEXT for the project version VERSION, in file order."""
    if not VERSION.match(version):
        return [f"'{version}' is not a version of the form X.Y.Z"]
    problems = []
    sections = []  # (line number, (major, minor, patch), date or None, entries)
    unreleased_above = False
    in_comment = False
    kind_heading = False
    for number, line in enumerate(text.splitlines(), 1):
        # An HTML comment is a note to the file's editors, not an entry.
        if in_comment or line.lstrip().startswith("<!--"):
            in_comment = "-->" not in line
            continue
        if line.startswith("## "):
            kind_heading = False
            if line == "## [Unreleased]":
                if sections or unreleased_above:
                    problems.append(f"line {number}: [Unreleased] must be the first section")
                unreleased_above = True
                continue
            match = HEADING.match(line)
            if not match:
                problems.append(f"line {number}: '{line}' is not '## [X.Y.Z] - YYYY-MM-DD'")
                continue
            date = None
            if match.group(4) == "Unreleased":
                if sections or unreleased_above:
                    problems.append(f"line {number}: only the newest version may be unreleased; "
                                    "this one needs its date")
            else:
                try:
                    date = datetime.date.fromisoformat(match.group(4))
                except ValueError:
                    problems.append(f"line {number}: {match.group(4)} is not a date")
            sections.append([number, tuple(int(match.group(i)) for i in (1, 2, 3)), date, 0])
        elif line.startswith("### "):
            kind_heading = True
        elif line.startswith("- ") and kind_heading and sections:
            sections[-1][3] += 1

    def name(v):
        return ".".join(map(str, v))

    for newer, older in zip(sections, sections[1:]):
        if older[1] >= newer[1]:
            problems.append(f"line {older[0]}: {name(older[1])} follows {name(newer[1])}; "
                            "the newest version comes first")
        if newer[2] and older[2] and older[2] > newer[2]:
            problems.append(f"line {older[0]}: {name(older[1])} is dated {older[2]}, after "
                            f"{name(newer[1])} ({newer[2]})")
    for line_number, v, _, entries in sections:
        if entries == 0:
            problems.append(f"line {line_number}: {name(v)} has no entry ('- ...' under '### ')")

    wanted = tuple(int(part) for part in version.split("."))
    listed = [s[1] for s in sections]
    if wanted not in listed:
        problems.append(f"no section for {version}, the version in project()")
    elif listed[0] != wanted:
        problems.append(f"{version}, the version in project(), is not the newest section "
                        f"({name(listed[0])} is)")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_changelog.py CHANGELOG.md VERSION")
    with open(sys.argv[1], encoding="utf-8") as f:
        problems = changelog_problems(f.read(), sys.argv[2])
    for problem in problems:
        print(f"{sys.argv[1]}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
