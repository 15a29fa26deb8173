#!/usr/bin/python3
"""Tests of tools/monplot's pictures on made-up series (tools/make_series.py): one node for a minute,
8 nodes over a night, 100 nodes of 12 processes, an older series without the I/O columns, a series
torn in its last row and an empty file. The pictures are judged by their properties: their size,
the labels and legend entries they carry, and that nothing is drawn outside its panel or over
another one.

Usage: monplot_pictures_test.py MONPLOT WORK_FOLDER
"""

import importlib.machinery
import importlib.util
import math
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import make_series  # noqa: E402
from monplot_test import png_size  # noqa: E402

PANELS = ["cluster", "heat map", "memory", "io"]
MONPLOT, WORK = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)

# name: (make_series arguments, what the picture must show)
CASES = {
    "one_node_a_minute": (dict(nodes=1, procs=2, samples=12, interval=5),
                          dict(nodes=1, memory_entries=1, io=True, dates=False)),
    "night_8_nodes": (dict(nodes=8, procs=4, samples=300, interval=240, start="2025-06-01T22:00:05"),
                      dict(nodes=8, memory_entries=8, io=True, dates=True)),
    "nodes_100_of_12": (dict(nodes=100, procs=12, samples=30),
                        dict(nodes=100, memory_entries=0, io=True, dates=False)),
    "older_columns_slurm": (dict(nodes=3, procs=2, samples=15, new_columns=False, slurm_job="4711"),
                            dict(nodes=3, memory_entries=3, io=False, dates=False)),
}


def load_monplot():
    loader = importlib.machinery.SourceFileLoader("monplot", MONPLOT)
    found = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def run(*args):
    done = subprocess.run([MONPLOT, *args], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "MPLBACKEND": "", "DISPLAY": ""})
    return done.returncode, done.stdout, done.stderr


def overlaps(a, b):
    """Whether two display boxes share more than a pixel's width."""
    return min(a.x1, b.x1) - max(a.x0, b.x0) > 1 and min(a.y1, b.y1) - max(a.y0, b.y0) > 1


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.monplot = load_monplot()
        cls.paths = {}
        for name, (arguments, _) in CASES.items():
            cls.paths[name] = os.path.join(WORK, name + ".csv")
            make_series.write_series(cls.paths[name], **arguments)

    def figure(self, name):
        return self.monplot.figure_of(self.monplot.read_series(self.paths[name]))

    def test_pictures_keep_their_parts_apart(self):
        for name, (_, want) in CASES.items():
            with self.subTest(name=name):
                fig = self.figure(name)
                fig.canvas.draw()  # lays the picture out as saving it does
                renderer = fig.canvas.get_renderer()
                page = fig.bbox
                panels = [ax for ax in fig.axes if ax.get_label() in PANELS]
                self.assertEqual([ax.get_label() for ax in panels], PANELS[:4 if want["io"] else 3])
                # Everything inside the picture: panels with their labels, legends, colour bars, title.
                for ax in fig.axes:
                    box = ax.get_tightbbox(renderer)
                    self.assertTrue(page.x0 - 1 <= box.x0 and box.x1 <= page.x1 + 1 and
                                    page.y0 - 1 <= box.y0 and box.y1 <= page.y1 + 1,
                                    f"{ax.get_label()!r} reaches out of the picture: {box}")
                title = fig._suptitle.get_window_extent(renderer)
                self.assertTrue(page.x0 <= title.x0 and title.x1 <= page.x1, f"the title is cut: {title}")
                # No legend on data or over another panel: each lies outside every panel's plot area.
                legends = {ax.get_label(): ax.get_legend() for ax in panels}
                for label, legend in legends.items():
                    if legend is None:
                        continue
                    extent = legend.get_window_extent(renderer)
                    for ax in panels:
                        self.assertFalse(overlaps(extent, ax.get_window_extent(renderer)),
                                         f"the legend of {label!r} covers the panel {ax.get_label()!r}")
                    self.assertFalse(overlaps(extent, title), f"the legend of {label!r} covers the title")
                # The panels themselves, with their tick labels, do not cover one another.
                boxes = [ax.get_window_extent(renderer) for ax in panels]
                for i, a in enumerate(boxes):
                    for b in boxes[i + 1:]:
                        self.assertFalse(overlaps(a, b))
                top, heat, memory = panels[:3]
                self.assertEqual(len(legends["cluster"].get_texts()), 2)
                self.assertEqual([t.get_text() for t in legends["heat map"].get_texts()],
                                 ["no measured sample (no listing, no solver process, or first sample)"])
                memory_legend = legends["memory"]
                self.assertEqual(len(memory_legend.get_texts()) if memory_legend else 0, want["memory_entries"])
                # Node labels that can be read: at most 24, none covering another.
                labels = [t for t in heat.get_yticklabels() if t.get_text()]
                self.assertEqual(len(labels), min(want["nodes"], self.monplot.NODE_LABELS) if want["nodes"] <= 24
                                 else math.ceil(want["nodes"] / math.ceil(want["nodes"] / 24)))
                extents = [t.get_window_extent(renderer) for t in labels]
                for a, b in zip(extents, extents[1:]):
                    self.assertFalse(overlaps(a, b), "node labels overlap")
                # Every node's memory line in a colour of its own.
                colours = {tuple(line.get_color()) if not isinstance(line.get_color(), str) else line.get_color()
                           for line in memory.get_lines()}
                self.assertEqual(len(colours), want["nodes"])
                # A night's run names the new day on its time axis.
                ticks = [t.get_text() for t in panels[-1].get_xticklabels()]
                self.assertEqual(any("Jun-02" in t for t in ticks), want["dates"], ticks)
                fig.clf()

    def test_heat_map_is_a_share_of_the_expected_cores(self):
        fig = self.figure("night_8_nodes")
        heat = [ax for ax in fig.axes if ax.get_label() == "heat map"][0]
        mesh = heat.collections[0]
        self.assertEqual(mesh.get_clim(), (0, 1))
        values = mesh.get_array().reshape(8, 300)
        # make_series keeps processes at 90 % (30 % at checkpoints), the last node 25 points less.
        self.assertTrue(0.8 <= values[0].max() <= 0.96, values[0].max())
        self.assertTrue(0.55 <= values[7].max() <= 0.71, values[7].max())
        # Node 2 had no listing in samples 5 and 6, and nobody is measured in the first sample.
        self.assertTrue(values.mask[1, 4] and values.mask[1, 5] and values.mask[:, 0].all())

    def test_title_says_the_span_and_the_efficiency(self):
        series = self.monplot.read_series(self.paths["night_8_nodes"])
        title = self.monplot.figure_of(series)._suptitle.get_text()
        self.assertIn("ZOL2 run 2025-06-01 22:00:05 to 2025-06-02 17:56:05 UTC (19 h 56 min), 300 samples, 8 nodes",
                      title)
        busy, expected, percent, count = self.monplot.efficiency(series, precise=True)
        self.assertIn(f"cluster efficiency {percent:.1f} %, the summary file's efficiency_percent", title)
        self.assertEqual(count, 298)  # neither the first sample (no interval) nor the last (solver ended)
        # The expected cores end with the solver instead of falling to 0 at the last sample.
        top = self.monplot.figure_of(series).axes[0]
        expected = top.get_lines()[1].get_ydata()
        self.assertTrue(math.isnan(expected[-1]) and expected[-2] == 192)

    def test_torn_empty_and_older_files_from_the_command(self):
        torn = os.path.join(WORK, "torn.csv")
        make_series.write_series(torn, nodes=2, procs=3, samples=20, torn=True)
        empty = os.path.join(WORK, "empty.csv")
        open(empty, "w").close()
        cases = [(torn, 0, "monplot: warning: " + torn + ", line 169 is cut off (a full disk?): drawn from the 167 "
                  "whole rows before it\n"),
                 (empty, 1, f"monplot: {empty} is empty\n"),
                 (self.paths["older_columns_slurm"], 0, "")]
        for path, status, said in cases:
            with self.subTest(path=path):
                out = os.path.join(WORK, os.path.basename(path) + ".png")
                got, stdout, stderr = run(path, "-o", out)
                self.assertEqual((got, stderr), (status, said))
                if status == 0:
                    self.assertEqual(stdout, out + "\n")
                    self.assertEqual(png_size(out), (1100, 900))


if __name__ == "__main__":
    if MONPLOT is None:
        sys.exit(__doc__)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
