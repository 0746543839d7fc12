"""Prints, one a line, the requirements of pyproject.toml's optional-dependency groups named on
the command line (`python3 scripts/extras.py test demo`), so the set-up installs what the
package declares and nothing is listed twice. Python 3.10 has no tomllib; the table is simple
enough to read by hand there."""

import re
import sys
from pathlib import Path

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def optional_dependencies(text: str) -> dict[str, list[str]]:
    try:
        import tomllib
    except ModuleNotFoundError:
        section = re.search(r"^\[project\.optional-dependencies\]\n(.*?)(?=^\[)", text, re.S | re.M)
        groups = {}
        for name, items in re.findall(r"^([\w-]+)\s*=\s*\[(.*?)\]\s*$", section.group(1), re.S | re.M):
            groups[name] = re.findall(r'"([^"]+)"', items)
        return groups
    return tomllib.loads(text)["project"]["optional-dependencies"]


def main(names: list[str]) -> None:
    groups = optional_dependencies(PYPROJECT.read_text())
    unknown = [n for n in names if n not in groups]
    if unknown:
        sys.exit(f"no optional-dependency group {', '.join(unknown)} in {PYPROJECT}")
    seen = []
    for name in names:
        seen += [r for r in groups[name] if r not in seen]
    print("\n".join(seen))


if __name__ == "__main__":
    main(sys.argv[1:])
