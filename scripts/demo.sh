#!/usr/bin/env bash
# Set-up, then the Quick start demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/python_env.sh
python3 examples/quick_start.py "$@"
