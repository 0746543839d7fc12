# Sourced by the other scripts: makes `python3` (and the tools pip installs) the project's
# Python. Inside an active virtual environment that is the environment's own. Otherwise the
# project makes, once, its own environment in .venv and puts it first on PATH: the system's
# Python is never installed into (Debian and Ubuntu refuse that, PEP 668). Afterwards,
# `source .venv/bin/activate` gives a shell the same environment.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs Debian/Ubuntu packages, or says which are needed and how to get them where this
# user cannot (no root, no sudo, no apt).
apt_install() {
    if ! command -v apt-get >/dev/null || { [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; }; then
        echo "kestrane needs these Debian/Ubuntu packages, which are not installed: $*" >&2
        echo "Install them (as root: apt-get install $*), or their equivalents on other" >&2
        echo "systems, then run this script again." >&2
        return 1
    fi
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "$@"
}

if ! python3 -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)' 2>/dev/null; then
    if [ ! -x .venv/bin/python3 ]; then
        # Debian's Python keeps venv's pip bootstrap in a package of its own.
        if ! python3 -m venv .venv >/dev/null 2>&1; then
            rm -rf .venv
            apt_install python3-venv
            python3 -m venv .venv
        fi
    fi
    export VIRTUAL_ENV="$PWD/.venv"
    export PATH="$VIRTUAL_ENV/bin:$PATH"
fi
