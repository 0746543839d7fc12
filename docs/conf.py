"""Sphinx configuration of the kestrane documentation.

`scripts/docs.sh` builds the site; with KESTRANE_DOCS_FAST=1 (CI) the gallery is not executed
and the measured pages (validation, performance) say they were skipped, so a fast build takes
seconds and still checks every reference.
"""

import os
import sys
from pathlib import Path

import kestrane
# Imported here, as kestrane is, so that autodoc documents the extension module itself rather
# than reading its stub file beside it.
import kestrane_surfaces  # noqa: F401

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

FAST = os.environ.get("KESTRANE_DOCS_FAST") == "1"

project = "kestrane"
copyright = "2026, the kestrane developers"
release = kestrane.__version__ if hasattr(kestrane, "__version__") else "0.1.0"
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    # MathJax from the package, copied into the site: the maths renders offline.
    "sphinx-mathjax-offline",
    "myst_parser",
    "sphinx_gallery.gen_gallery",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "_generated/*.inc", "tutorials_src", "Thumbs.db", ".DS_Store"]
html_theme = "furo"
html_title = f"kestrane {release}"
html_static_path = ["_static"]
html_css_files = ["wrap_output.css"]
myst_heading_anchors = 3
# Every reference must resolve: a broken link fails the build (it runs with -W).
nitpicky = True
# Types named in docstrings and signatures that have no page of their own here.
nitpick_ignore_regex = [
    ("py:class", r"(numpy\.)?ndarray|array|array_like|callable|optional|path-like|PathLike"),
    ("py:class", r"(int|float|str|bool|bytes|list|tuple|dict|None|object)"),
]
# The gallery's configuration holds callables; Sphinx only notes that it cannot cache them.
suppress_warnings = ["config.cache"]
autodoc_member_order = "bysource"
autodoc_typehints = "none"

import gallery_support  # noqa: E402

sphinx_gallery_conf = {
    # The examples are scripts with a picture each; the tutorials are narrative pages whose
    # text sits between the code cells, run the same way.
    "examples_dirs": [str(HERE.parent / "examples"), str(HERE / "tutorials_src")],
    "gallery_dirs": ["gallery", "tutorials"],
    "filename_pattern": r".*\.py$",
    "ignore_pattern": r"(^|/)_[^/]*\.py$",
    "plot_gallery": "False" if FAST else "True",
    "reset_argv": gallery_support.small_size_argv,
    "image_scrapers": (gallery_support.PngScraper(),),
    "within_subsection_order": "FileNameSortKey",
    "download_all_examples": False,
    "remove_config_comments": True,
    "abort_on_example_error": True,
}


def _escape_bars(app, what, name, obj, options, lines):
    # Docstrings write |x| for a magnitude, which reStructuredText reads as a substitution.
    lines[:] = [line.replace("|", "\\|") for line in lines]


def setup(app):
    import measured_pages
    import reference_tables

    app.connect("builder-inited", lambda app: reference_tables.write_all(HERE / "_generated"))
    app.connect("autodoc-process-docstring", _escape_bars)
    app.connect("builder-inited", lambda app: measured_pages.write_all(HERE / "_generated", fast=FAST))
