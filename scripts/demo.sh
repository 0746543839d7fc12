#!/usr/bin/env bash
# Set-up (the package, NumPy and matplotlib), then the Quick start demo.
#   scripts/demo.sh [--verbose] [picture.png]
set -euo pipefail
cd "$(dirname "$0")/.."
setup_flags=() demo_args=()
for arg in "$@"; do
    case "$arg" in
        --*) setup_flags+=("$arg") ;;
        *) demo_args+=("$arg") ;;
    esac
done
scripts/setup.sh "${setup_flags[@]}"
source scripts/python_env.sh
python3 examples/quick_start.py "${demo_args[@]}"
