#!/usr/bin/env bash
# Builds the documentation site into docs/_build/html, installing what it needs.
#   scripts/docs.sh          the whole site: gallery run, validation and performance measured
#                            (the benchmark finds the NumPy peers as bench/peer_path.py says)
#   scripts/docs.sh --fast   API pages and gallery pages without running anything (CI)
# Any Sphinx warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python_env.sh
python3 -m pip install -q --disable-pip-version-check sphinx furo sphinx-gallery myst-parser matplotlib sphinx-mathjax-offline
python3 -c "import kestrane" 2>/dev/null || scripts/setup.sh

fast=0
[ "${1:-}" = "--fast" ] && fast=1
rm -rf docs/_build/html docs/gallery docs/tutorials docs/_generated
KESTRANE_DOCS_FAST=$fast python3 -m sphinx -W --keep-going -q -b html docs docs/_build/html
echo "site built: docs/_build/html/index.html"
