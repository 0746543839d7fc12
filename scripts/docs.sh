#!/usr/bin/env bash
# Builds the documentation site into docs/_build/html, installing what it needs.
#   scripts/docs.sh          the whole site: gallery run, validation and performance measured
#                            (against the NumPy/SciPy references in bench/reference)
#   scripts/docs.sh --fast   API pages and gallery pages without running anything (CI)
# Any Sphinx warning fails the build. The site is built in a fresh folder and replaces the
# previous one only when the build succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python_env.sh
source scripts/stage.sh
python3 -c "import kestrane" 2>/dev/null || scripts/setup.sh
stage "documentation tools" python3 -m pip install --disable-pip-version-check \
    sphinx furo sphinx-gallery myst-parser matplotlib sphinx-mathjax-offline

fast=0
[ "${1:-}" = "--fast" ] && fast=1
mkdir -p docs/_build
staging="$(mktemp -d docs/_build/html.new.XXXXXX)"
trap 'rm -rf "$staging"' EXIT
rm -rf docs/gallery docs/tutorials docs/_generated
KESTRANE_DOCS_FAST=$fast python3 -m sphinx -W --keep-going -q -b html docs "$staging"
rm -rf docs/_build/html
mv "$staging" docs/_build/html
echo "site built: docs/_build/html/index.html"
