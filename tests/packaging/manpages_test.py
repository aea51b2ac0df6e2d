"""Every manual page of packaging/ as man shows it, at 80 and 100 columns, and as text.

Usage: manpages_test.py PACKAGING_FOLDER [unittest options]

groff reports problems on standard error and still exits 0: any warning (-ww) fails. Beyond what
groff sees, the layout faults a reader trips over fail too: words run together (an alternating
font macro given plain words loses their spaces), an item's tag that ends inside its brackets
(the rest of the synopsis fell into the item's text), a blank before a closing bracket or comma,
and a paragraph too long to read.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

FOLDER = ""
# (device, width): a terminal of 80 and 100 columns, and the Windows zip's text manual (plain
# ASCII at groff's own width, as packaging/windows/mantext.cmake makes it).
RENDERINGS = (("utf8", 80), ("utf8", 100), ("ascii", None))
# No word of these pages has this many letters; a longer run is words whose spaces were lost.
LONGEST_RUN_OF_LETTERS = 24
# Lines of one paragraph at 80 columns; the longest real ones are about 20.
LONGEST_PARAGRAPH = 30


def pages():
    return sorted(glob.glob(os.path.join(FOLDER, "*.[1-8]")))


def render(page, device, width):
    """The page as man -l shows it on a terminal of that width, and groff's warnings."""
    command = ["groff", "-ww", "-man", "-T" + device]
    if width:
        command += ["-rLL=%dn" % width, "-rLR=%dn" % width]
    elif device == "ascii":
        command += ["-P-cbou"]
    run = subprocess.run(command + [page], capture_output=True, timeout=60)
    text = run.stdout.decode("utf-8")
    # Bold and underline as the terminal gets them: the character struck over itself or "_".
    text = re.sub(r".\x08", "", text)
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    return run.returncode, text, run.stderr.decode("utf-8", "replace")


def tags(page):
    """The tag line of each .TP item, with its line number, font escapes removed."""
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        if line.strip() == ".TP" and number < len(lines):
            yield number + 1, re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", lines[number])


class ManPages(unittest.TestCase):
    def test_the_folder_has_pages(self):
        self.assertGreaterEqual(len(pages()), 4, FOLDER)

    def test_groff_renders_every_page_without_a_warning(self):
        for page in pages():
            for device, width in RENDERINGS:
                with self.subTest(page=os.path.basename(page), device=device, width=width):
                    code, text, warnings = render(page, device, width)
                    self.assertEqual((code, warnings), (0, ""))
                    self.assertTrue(text.strip())
                    longest = max(len(line) for line in text.splitlines())
                    self.assertLessEqual(longest, width or 80, "a line wider than the page")

    @unittest.skipIf(shutil.which("man") is None, "man (package man-db) is not installed")
    def test_man_shows_every_page_without_a_warning(self):
        environment = dict(os.environ, MANPAGER="cat", PAGER="cat", MAN_DISABLE_SECCOMP="1")
        for page in pages():
            for width in (80, 100):
                with self.subTest(page=os.path.basename(page), width=width):
                    run = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                         env=dict(environment, MANWIDTH=str(width)), timeout=60)
                    self.assertEqual((run.returncode, run.stderr.decode("utf-8", "replace")),
                                     (0, ""))
                    self.assertTrue(run.stdout.strip())

    def test_no_words_run_together(self):
        run = re.compile(r"[A-Za-z]{%d,}" % (LONGEST_RUN_OF_LETTERS + 1))
        for page in pages():
            for device, width in RENDERINGS:
                with self.subTest(page=os.path.basename(page), device=device, width=width):
                    _, text, _ = render(page, device, width)
                    joined = [line.strip() for line in text.splitlines() if run.search(line)]
                    self.assertEqual(joined, [])

    def test_no_blank_before_closing_punctuation(self):
        # A macro's argument on a line of its own puts a space before the ")" or "," after it.
        blank = re.compile(r"\S [),;]|\( ")
        for page in pages():
            for device, width in RENDERINGS:
                with self.subTest(page=os.path.basename(page), device=device, width=width):
                    _, text, _ = render(page, device, width)
                    spaced = [line.strip() for line in text.splitlines() if blank.search(line)]
                    self.assertEqual(spaced, [])

    def test_each_tag_holds_its_whole_synopsis(self):
        for page in pages():
            for number, tag in tags(page):
                with self.subTest(page=os.path.basename(page), line=number):
                    self.assertEqual(tag.count("["), tag.count("]"), tag)

    def test_no_paragraph_runs_on(self):
        for page in pages():
            with self.subTest(page=os.path.basename(page)):
                _, text, _ = render(page, "utf8", 80)
                paragraphs = re.split(r"\n[ \t]*\n", text)
                long = [p.strip().splitlines()[0] for p in paragraphs
                        if len(p.strip().splitlines()) > LONGEST_PARAGRAPH]
                self.assertEqual(long, [])


if __name__ == "__main__":
    if len(sys.argv) < 2 or shutil.which("groff") is None:
        sys.exit(__doc__ if len(sys.argv) < 2 else "manpages_test.py: groff is not installed")
    FOLDER = sys.argv.pop(1)
    unittest.main()
