#!/usr/bin/python3
"""tools/release-archive from the outside: two copies of one package folder that differ in
everything but their files' contents (the folder they sit in, times, modes, the order their
files were made in) give the same archive bytes, whose entries read back, with Python's own
readers, in name order with the one time, owner 0 and the fixed modes; and compare names what
differs.

  release_archive_test.py PATH_OF_RELEASE_ARCHIVE [unittest arguments]
"""
import gzip
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

TOOL = None
TIME = 1797443872  # an even second: a zip entry's time counts in steps of two
FILES = {  # path in the package folder: (contents, whether executable), as a package holds them
    "bin/qlv_avs_runner": (b"\x7fELF program bytes", True),
    "share/doc/qlv_avs_runner/CHANGELOG.md": (b"# changelog\n", False),
    "share/doc/qlv_avs_runner/LICENSE": (b"license text\n", False),
    "share/doc/qlv_avs_runner/README.md": (b"# readme\n", False),
    "share/doc/qlv_avs_runner/docs/contract.md": (b"# contract\n", False),
    "share/doc/qlv_avs_runner/docs/calling.md": (b"# calling\n", False),
}
TOP = "qlv_avs_runner-9.9.9-linux-x86_64"
ENTRIES = [  # (name, mode) in the order the archive must hold them
    (TOP + "/", 0o755),
    (TOP + "/bin/", 0o755),
    (TOP + "/bin/qlv_avs_runner", 0o755),
    (TOP + "/share/", 0o755),
    (TOP + "/share/doc/", 0o755),
    (TOP + "/share/doc/qlv_avs_runner/", 0o755),
    (TOP + "/share/doc/qlv_avs_runner/CHANGELOG.md", 0o644),
    (TOP + "/share/doc/qlv_avs_runner/LICENSE", 0o644),
    (TOP + "/share/doc/qlv_avs_runner/README.md", 0o644),
    (TOP + "/share/doc/qlv_avs_runner/docs/", 0o755),  # a folder after files: name order
    (TOP + "/share/doc/qlv_avs_runner/docs/calling.md", 0o644),
    (TOP + "/share/doc/qlv_avs_runner/docs/contract.md", 0o644),
]


def run_tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def make_folder(parent, order, file_time, folder_mode, file_modes):
    """The package folder under PARENT, its files written in ORDER, with the given times and
    modes; returns its path."""
    top = os.path.join(parent, TOP)
    for path in order:
        contents, executable = FILES[path]
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(contents)
        os.chmod(full, file_modes[executable])
        os.utime(full, (file_time, file_time))
    for folder, _, _ in os.walk(top):
        os.chmod(folder, folder_mode)
    return top


class ReleaseArchive(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        w = self.work.name
        # One copy as a fresh checkout makes it, the other made later by another hand.
        self.one = make_folder(os.path.join(w, "one"), sorted(FILES), time.time(), 0o755,
                               {True: 0o755, False: 0o644})
        self.two = make_folder(os.path.join(w, "elsewhere", "two"), sorted(FILES, reverse=True),
                               1234567, 0o700, {True: 0o700, False: 0o600})

    def archive(self, folder, fmt, name, at=TIME):
        out = os.path.join(self.work.name, name + "." + fmt)
        made = run_tool("make", fmt, folder, out, "--time", str(at))
        self.assertEqual(made.returncode, 0, made.stderr)
        return out

    def test_same_bytes_from_different_copies(self):
        for fmt in ("zip", "tar.gz"):
            with self.subTest(fmt):
                a, b = self.archive(self.one, fmt, "a"), self.archive(self.two, fmt, "b")
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())
                compared = run_tool("compare", a, b)
                self.assertEqual((compared.returncode, compared.stdout), (0, ""))

    def test_tar_gz_entries(self):
        path = self.archive(self.two, "tar.gz", "a")
        with open(path, "rb") as f:
            header = f.read(10)
        flags, mtime = header[3], struct.unpack("<I", header[4:8])[0]
        self.assertEqual((flags & 0x08, mtime), (0, TIME), "gzip header: no file name, the time")
        with tarfile.open(path, "r:gz") as tar:
            members = tar.getmembers()
            self.assertEqual([(m.name + ("/" if m.isdir() else ""), m.mode) for m in members],
                             ENTRIES)
            for m in members:
                self.assertEqual((m.mtime, m.uid, m.gid, m.uname, m.gname),
                                 (TIME, 0, 0, "", ""), m.name)
                if m.isfile():
                    self.assertEqual(tar.extractfile(m).read(), FILES[m.name[len(TOP) + 1:]][0])

    def test_zip_entries(self):
        path = self.archive(self.two, "zip", "a")
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            self.assertEqual([(i.filename, (i.external_attr >> 16) & 0o777) for i in infos],
                             ENTRIES)
            for i in infos:
                self.assertEqual((i.date_time, i.create_system, i.extra),
                                 (time.gmtime(TIME)[:6], 3, b""), i.filename)
                if not i.is_dir():
                    self.assertEqual(z.read(i), FILES[i.filename[len(TOP) + 1:]][0])

    def test_compare_names_the_first_difference(self):
        readme = os.path.join(self.two, "share/doc/qlv_avs_runner/README.md")
        base = {fmt: self.archive(self.one, fmt, "base") for fmt in ("zip", "tar.gz")}
        later = {fmt: self.archive(self.one, fmt, "later", TIME + 2) for fmt in ("zip", "tar.gz")}
        with open(readme, "ab") as f:
            f.write(b"one more line\n")
        edited = {fmt: self.archive(self.two, fmt, "edited") for fmt in ("zip", "tar.gz")}
        rows = [  # (case, format, other archive, what compare must say)
            ("contents", "zip", edited, "README.md: contents differ from byte 9 (0x9); sizes 9 and 23"),
            ("contents", "tar.gz", edited, "README.md: contents differ from byte 9 (0x9); sizes 9 and 23"),
            ("time", "tar.gz", later, f"{TOP}/: time {TIME} against {TIME + 2}"),
        ]
        for case, fmt, other, expected in rows:
            with self.subTest(f"{case} {fmt}"):
                compared = run_tool("compare", base[fmt], other[fmt])
                self.assertEqual(compared.returncode, 1)
                self.assertIn(expected, compared.stdout)

    def test_archive_bytes_outside_the_entries(self):
        # The same entries behind another gzip header time: only the archive's own bytes differ.
        a = self.archive(self.one, "tar.gz", "a")
        with gzip.open(a, "rb") as f:
            tar = f.read()
        b = os.path.join(self.work.name, "b.tar.gz")
        with open(b, "wb") as out, gzip.GzipFile(filename="", mode="wb", fileobj=out,
                                                 compresslevel=9, mtime=TIME + 1) as gz:
            gz.write(tar)
        compared = run_tool("compare", a, b)
        self.assertEqual(compared.returncode, 1)
        self.assertIn("every entry agrees; the archives' own bytes differ from byte 4", compared.stdout)

    def test_refuses_a_symbolic_link(self):
        os.symlink("qlv_avs_runner", os.path.join(self.one, "bin", "link"))
        made = run_tool("make", "zip", self.one, os.path.join(self.work.name, "x.zip"),
                        "--time", str(TIME))
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("is a symbolic link", made.stderr)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
