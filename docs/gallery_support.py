"""How the gallery runs the examples: small sizes, and the pictures they write.

The examples are plain scripts that write their pictures to an output path given on the command
line. The gallery gives each one a directory of its own under _build/gallery-out, with the
arguments that make it run in seconds, and collects the PNG files the script wrote there.
"""

import shutil
from pathlib import Path

BUILD_OUT = Path(__file__).resolve().parent / "_build" / "gallery-out"

# Command-line arguments after the script name; "{out}" is the example's own directory.
# Examples not listed get their directory as the only argument.
SMALL = {
    "quick_start.py": ["{out}/quick_start.png"],
    "flow.py": ["{out}/flow.png"],
    "braid_from_run.py": ["{out}/braid_from_run.png"],
    "confined_meshes.py": ["{out}/confined_meshes.png"],
    "confined_nephroid.py": ["{out}", "60"],
    "confined_disc_onset.py": ["--time", "0.2", "--ratios", "8,24", "--relax", "400",
                               "{out}/confined_disc_onset.png"],
    "surface_sphere.py": ["--steps", "600", "--ratios", "2,4", "--subdivisions", "3", "--relax", "800", "{out}"],
    "sweep_activity.py": ["--workers", "2", "--seeds", "2", "--steps", "800", "--grid", "48",
                          "{out}/sweep_activity.png"],
}


def example_dir(src_file):
    return BUILD_OUT / Path(src_file).stem


def small_size_argv(gallery_conf, script_vars):
    src = Path(script_vars["src_file"])
    out = example_dir(src)
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    return [a.replace("{out}", str(out)) for a in SMALL.get(src.name, ["{out}"])]


class PngScraper:
    """Hands the gallery every PNG an example wrote since the last code block finished."""

    def __init__(self):
        self.seen = set()

    def __repr__(self):  # sphinx-gallery keys its cache on the repr
        return "PngScraper"

    def __call__(self, block, block_vars, gallery_conf):
        import matplotlib.pyplot as plt
        from sphinx_gallery.scrapers import figure_rst, matplotlib_scraper

        if plt.get_fignums():  # a tutorial draws its figures in the page itself
            return matplotlib_scraper(block, block_vars, gallery_conf)
        out = example_dir(block_vars["src_file"])
        fresh = sorted((p for p in out.rglob("*.png") if p not in self.seen), key=lambda p: p.stat().st_mtime)
        paths = []
        for png, target in zip(fresh, block_vars["image_path_iterator"]):
            self.seen.add(png)
            shutil.copyfile(png, target)
            paths.append(target)
        return figure_rst(paths, gallery_conf["src_dir"])
