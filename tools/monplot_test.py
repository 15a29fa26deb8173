#!/usr/bin/python3
"""Tests of tools/monplot: it draws a series recorded by a whole jobmonitor run into a real
picture (PNG of the documented size with many colours, or SVG), answers --help and --version, and
refuses what is not a series.

Usage: monplot_test.py MONPLOT SERIES.csv WORK_FOLDER
"""

import os
import struct
import subprocess
import sys
import unittest

MONPLOT, SERIES, WORK = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def run(*args):
    """Runs monplot with args; returns its status, standard output and standard error."""
    done = subprocess.run([MONPLOT, *args], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "MPLBACKEND": "", "DISPLAY": ""})
    return done.returncode, done.stdout, done.stderr


def png_size(path):
    """Width and height from a PNG file's IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


class Monplot(unittest.TestCase):
    def test_draws_the_recorded_run_as_png(self):
        out = os.path.join(WORK, "run.png")
        if os.path.exists(out):
            os.remove(out)
        status, stdout, stderr = run(SERIES, "-o", out)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stdout, out + "\n")
        self.assertEqual(png_size(out), (1100, 900))
        import matplotlib.image
        import numpy
        pixels = matplotlib.image.imread(out)
        colours = numpy.unique((pixels[:, :, :3] * 255).round().astype(numpy.uint8).reshape(-1, 3), axis=0)
        # Lines, text, the grey of missing figures and the heat map's colour scale.
        self.assertGreater(len(colours), 64, "the picture has hardly any colours")

    def test_draws_svg_when_asked(self):
        out = os.path.join(WORK, "run.svg")
        status, _, stderr = run(SERIES, "-o", out)
        self.assertEqual(status, 0, stderr)
        with open(out, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<svg", text)
        self.assertIn("efficiency", text)

    def test_help_and_version(self):
        status, stdout, _ = run("--version")
        self.assertEqual((status, stdout), (0, "monplot 1.0.0\n"
                                                "Copyright (c) 2026, the ZOL2 node tools authors\n"
                                                "License BSD-3-Clause <https://opensource.org/licenses/BSD-3-Clause>.\n"
                                                "This is free software: you are free to change and redistribute it.\n"
                                                "There is NO WARRANTY, to the extent permitted by law.\n"))
        status, stdout, _ = run("--help")
        self.assertEqual(status, 0)
        self.assertTrue(stdout.startswith("Usage: monplot "), stdout)
        self.assertIn("SERIES.csv", stdout)

    def test_refuses_what_is_not_a_series(self):
        with open(SERIES, encoding="utf-8") as f:
            header = f.readline()
        cases = [("not_csv.txt", "hello\n", 1, "is not a jobmonitor series"),
                 ("no_sample.csv", header, 1, "holds no sample"),
                 ("bad_figure.csv", header + "2025-06-01T12:00:00Z,x,cluster,,,,,,1,1,1,1,1,12,1\n", 1, "line 2")]
        for name, text, want, said in cases:
            with self.subTest(name=name):
                path = os.path.join(WORK, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                status, _, stderr = run(path, "-o", os.path.join(WORK, "refused.png"))
                self.assertEqual(status, want)
                self.assertTrue(stderr.startswith("monplot: "), stderr)
                self.assertIn(said, stderr)
        status, _, stderr = run(os.path.join(WORK, "missing.csv"))
        self.assertEqual(status, 1)
        self.assertIn("cannot be read", stderr)
        status, _, stderr = run(SERIES, "-o", os.path.join(WORK, "run.gif"))
        self.assertEqual(status, 2, "a picture format other than PNG or SVG is bad usage")


if __name__ == "__main__":
    if MONPLOT is None:
        sys.exit(__doc__)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
