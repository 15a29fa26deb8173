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
import json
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

PANELS = ["cluster", "heat map", "memory", "I/O"]
MONPLOT, WORK = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)

# name: (make_series arguments, what the picture must show)
CASES = {
    "one_node_a_minute": (dict(nodes=1, procs=2, samples=12, interval=5),
                          dict(nodes=1, memory_entries=1, io=True, dates=False)),
    "night_8_nodes": (dict(nodes=8, procs=4, samples=300, interval=240, start="2025-06-01T22:00:05"),
                      dict(nodes=8, memory_entries=8, io=True, dates=True)),
    "nodes_15_later_columns": (dict(nodes=15, procs=2, samples=20, later_columns=True),
                               dict(nodes=15, memory_entries=0, io=True, dates=False)),
    "nodes_100_of_12": (dict(nodes=100, procs=12, samples=30),
                        dict(nodes=100, memory_entries=5, io=True, dates=False)),
    "week_of_30_nodes": (dict(nodes=30, procs=1, samples=1100, interval=600, start="2025-06-01T09:30:00"),
                         dict(nodes=30, memory_entries=5, io=True, dates=True, days=7)),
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
                # Node labels that can be read: every node up to 24, else at most 24, none covering another.
                labels = [t for t in heat.get_yticklabels() if t.get_text()]
                if want["nodes"] <= 24:
                    self.assertEqual(len(labels), want["nodes"])
                else:
                    self.assertTrue(4 <= len(labels) <= 24, len(labels))
                extents = [t.get_window_extent(renderer) for t in labels]
                for a, b in zip(extents, extents[1:]):
                    self.assertFalse(overlaps(a, b), "node labels overlap")
                # Up to 20 nodes every node's memory line in a colour of its own; beyond, their spread.
                colours = {tuple(line.get_color()) if not isinstance(line.get_color(), str) else line.get_color()
                           for line in memory.get_lines()}
                if want["nodes"] <= 20:
                    self.assertEqual(len(colours), want["nodes"])
                else:
                    texts = [t.get_text() for t in memory_legend.get_texts()]
                    self.assertEqual(texts[:2], ["nodes' minimum to maximum", "median node"])
                    self.assertTrue(texts[2].endswith(" (lowest)"), texts)
                # A run across midnight names the new day on its time axis, a week every day.
                ticks = [t.get_text() for t in panels[-1].get_xticklabels()]
                self.assertEqual(any("Jun-02" in t for t in ticks), want["dates"], ticks)
                if "days" in want:
                    days = [f"Jun-{d:02d}" for d in range(2, 2 + want["days"])]
                    self.assertEqual([t for t in ticks if t in days], days)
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
        self.assertIn("ZOL2 run 2025-06-01 22:00:05 to 2025-06-02 17:56:05 UTC (19 h 56 min), 300 samples, 8 nodes\n",
                      title)
        # Neither the first sample (no interval) nor the last (solver ended) counts.
        self.assertRegex(title, r"\nthe job's efficiency \d+\.\d %: it kept \d+\.\d\d of \d+\.\d\d expected cores "
                         r"busy over 298 solver samples \(from the series\)$")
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


def png_pixels(fig, path):
    """Saves fig as the command does and returns its pixels (rows from the top, RGB in 0..1)."""
    import matplotlib.image
    fig.savefig(path, dpi=100)
    return matplotlib.image.imread(path)[:, :, :3]


def panel(fig, name):
    return [ax for ax in fig.axes if ax.get_label() == name][0]


def lost_bands(ax):
    """The (start, end) of the bands that mark lost samples in a panel, in its x units."""
    bands = []
    for patch in ax.patches:
        if patch.get_gid() == "lost":
            xs = [x for x, _ in patch.get_xy()]
            bands.append((min(xs), max(xs)))
    return bands


class SmallSeries(unittest.TestCase):
    """A table of small series, each showing one way a picture can mislead."""

    @classmethod
    def setUpClass(cls):
        cls.monplot = load_monplot()

    def write(self, name, **arguments):
        path = os.path.join(WORK, name + ".csv")
        summary = os.path.splitext(path)[0] + ".json"
        if os.path.exists(summary):
            os.remove(summary)
        make_series.write_series(path, **arguments)
        return path

    def figure(self, path):
        return self.monplot.figure_of(self.monplot.read_series(path), self.monplot.summary_of(path))

    def test_io_that_cannot_be_read_is_said_unknown_not_drawn_as_nothing(self):
        # name: (make_series arguments, whether a figure of I/O is drawn)
        cases = {"io_readable": (dict(io="readable"), True),
                 "io_empty": (dict(io="empty"), False),          # node and cluster rows empty
                 "io_zero_older": (dict(io="zero"), False)}      # older monitors: 0 in the node rows
        for name, (arguments, known) in cases.items():
            with self.subTest(name=name):
                fig = self.figure(self.write(name, nodes=3, procs=2, samples=25, **arguments))
                io = panel(fig, "I/O")
                drawn = [c for c in io.collections if c.get_gid() != "lost"] + io.get_lines()
                said = [t.get_text() for t in io.texts]
                if known:
                    self.assertTrue(drawn)
                    self.assertEqual(said, [])
                else:
                    self.assertEqual(drawn, [], "a figure of bytes where no count could be read")
                    self.assertEqual(len(said), 1)
                    self.assertTrue(said[0].startswith("I/O unknown"), said)
                fig.clf()

    def test_lost_samples_are_marked_not_bridged(self):
        lost, no_cluster_figure = [12, 13, 14, 30], [20]
        path = self.write("lost", nodes=3, procs=2, samples=40, lost=lost, no_cluster_figure=no_cluster_figure)
        series = self.monplot.read_series(path)
        self.assertEqual(series.count, 40)
        fig = self.monplot.figure_of(series)
        times = self.monplot.filled_times(series)
        import matplotlib.dates as mdates
        at = {k: mdates.date2num(times[k - 1]) for k in range(1, 41)}
        # The cluster's line breaks at every lost sample and at the one without the cluster's figure.
        busy = panel(fig, "cluster").get_lines()[0]
        xs, ys = busy.get_xdata(), busy.get_ydata()
        self.assertEqual(len(xs), 40)
        for k in range(2, 40):
            self.assertEqual(math.isnan(ys[k - 1]), k in lost + no_cluster_figure, k)
        # Each run of lost samples is a band in every panel; the sample without the cluster's figure
        # only in the cluster's panel (the nodes measured it).
        for name in PANELS:
            bands = lost_bands(panel(fig, name))
            marked = lost + (no_cluster_figure if name == "cluster" else [])
            for k in range(2, 40):
                inside = any(a <= at[k] <= b for a, b in bands)
                self.assertEqual(inside, k in marked, f"{name}, sample {k}")
        # The heat map keeps a cell of its own for each lost sample, empty, beside unstretched ones.
        mesh = panel(fig, "heat map").collections[0]
        values = mesh.get_array().reshape(3, 40)
        self.assertTrue(all(values.mask[:, k - 1].all() for k in lost))
        self.assertFalse(values.mask[0, 10] or values.mask[0, 14])
        self.assertIn("36 samples (4 lost)", fig._suptitle.get_text())
        fig.clf()

    def test_an_idle_node_stays_in_sight_in_the_heat_map(self):
        import matplotlib
        low = matplotlib.colormaps["viridis"](0.0)[:3]
        # name: (make_series arguments, rank and sample of the idle cell; sample None: all run)
        cases = {"200_nodes_one_idle": (dict(nodes=200, procs=1, samples=12, idle=[137]), 137, None),
                 "600_nodes_one_idle": (dict(nodes=600, procs=1, samples=12, idle=[411]), 411, None),
                 "3000_samples_one_idle": (dict(nodes=3, procs=1, samples=3000, idle_samples={0: [1501]}), 0, 1501)}
        for name, (arguments, rank, sample) in cases.items():
            with self.subTest(name=name):
                path = self.write(name, **arguments)
                series = self.monplot.read_series(path)
                fig = self.monplot.figure_of(series)
                pixels = png_pixels(fig, os.path.join(WORK, name + ".png"))
                heat = panel(fig, "heat map")
                box = heat.get_window_extent()
                height = pixels.shape[0]

                def dark(x, y):
                    px, py = heat.transData.transform((x, y))
                    colour = pixels[int(round(height - py)), int(px)]
                    return all(abs(c - l) < 0.12 for c, l in zip(colour, low))

                import matplotlib.dates as mdates
                times = [mdates.date2num(t) for t in self.monplot.filled_times(series)]
                if sample is None:
                    # Along the idle node's row, from the second sample to the one before the last.
                    xs = [times[k] for k in range(2, series.count - 2)]
                    self.assertTrue(all(dark(x, rank + 0.5) for x in xs), "the idle node is out of sight")
                    self.assertFalse(dark(xs[0], rank // 2 + 0.5), "every node looks idle")
                    # Not every node is named along the side; the idle one is, on the right.
                    name = [n for n, node in series.nodes.items() if node.rank == rank][0]
                    named = [t.get_text() for c in heat.child_axes if c.get_gid() == "lowest nodes"
                             for t in c.get_yticklabels()]
                    self.assertEqual(named, [name])
                else:
                    self.assertTrue(dark(times[sample - 1], rank + 0.5), "the idle sample is out of sight")
                    self.assertFalse(dark(times[sample + 40], rank + 0.5))
                self.assertGreater(box.width, 500)
                fig.clf()

    def test_the_title_carries_the_jobs_efficiency_and_how_it_ended(self):
        path = self.write("efficiency", nodes=1, procs=2, samples=30, summary=True, ended_by="SIGTERM")
        with open(os.path.splitext(path)[0] + ".json", encoding="utf-8") as f:
            given = json.load(f)["efficiency"]
        written = (f"the job's efficiency {given['percent']:.1f} %: it kept {given['cores_busy']:.2f} of "
                   f"{given['expected_cores']:.0f} expected cores busy over {given['samples']} solver samples")
        self.assertEqual(given["expected_cores"], 12)
        doctored = dict(given, percent=12.345, cores_busy=1.5, expected_cores=12.25)
        older = self.write("efficiency_older", nodes=2, procs=2, samples=10, new_columns=False)
        # name: (series, summary written beside it (None: none), what the title's second line says,
        #        ended_by in the first line)
        cases = {"from_the_summary": (path, "as written", written + " (from the summary file)", "SIGTERM"),
                 "read_not_recomputed": (path, {"ended_by": "node_not_listing", "efficiency": doctored},
                                         "the job's efficiency 12.3 %: it kept 1.50 of 12.25 expected cores busy over "
                                         f"{given['samples']} solver samples (from the summary file)",
                                         "node_not_listing"),
                 "unknown_in_the_summary": (path, {"ended_by": "SIGINT", "efficiency": {
                     "samples": 0, "seconds": None, "cores_busy": None, "expected_cores": None, "percent": None}},
                                            "efficiency unknown: no sample measured the solver's CPU time", "SIGINT"),
                 "older_summary": (path, {"ended_by": "solver_ended", "cluster": {"efficiency_percent": 50.0}},
                                   written + " (from the series)", "solver_ended"),
                 "no_summary": (path, None, written + " (from the series)", None),
                 "older_series": (older, None, "efficiency unknown: no sample measured the solver's CPU time", None)}
        summary_path = os.path.splitext(path)[0] + ".json"
        with open(summary_path, encoding="utf-8") as f:
            as_written = f.read()
        for name, (series_path, summary, second, ended_by) in cases.items():
            with self.subTest(name=name):
                if summary is None:
                    if os.path.exists(summary_path):
                        os.remove(summary_path)
                else:
                    with open(summary_path, "w", encoding="utf-8") as f:
                        f.write(as_written if summary == "as written" else json.dumps(summary))
                fig = self.figure(series_path)
                first, got = fig._suptitle.get_text().split("\n")
                self.assertEqual(got, second)
                if ended_by:
                    self.assertTrue(first.endswith(f", ended_by {ended_by}"), first)
                else:
                    self.assertNotIn("ended_by", first)
                fig.clf()

    def test_columns_it_does_not_know_are_passed_over(self):
        path = self.write("future", nodes=2, procs=2, samples=12, later_columns=True)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        with open(path, "w", encoding="utf-8") as f:
            f.write(lines[0] + ",a_column_of_tomorrow\n" + "".join(line + ",7.5\n" for line in lines[1:]))
        out = os.path.join(WORK, "future.png")
        status, stdout, stderr = run(path, "-o", out)
        self.assertEqual((status, stdout, stderr), (0, out + "\n", ""))

    def test_help_names_every_panel(self):
        status, stdout, _ = run("--help")
        self.assertEqual(status, 0)
        for name in PANELS:
            self.assertIn(f"\n  {name} ", stdout)
        self.assertIn("ended_by", stdout)
        self.assertIn("efficiency", stdout)


if __name__ == "__main__":
    if MONPLOT is None:
        sys.exit(__doc__)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
