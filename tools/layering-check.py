#!/usr/bin/env python3
"""Fails when a file of the programs includes upward.

Layers, lowest first: platform/, engine/ (the core), the file-system engines
(fat/, hpfs/, ntfs/) and filesystems/ (the classes by kind), then the
programs tty/ and pm/. A file may include its own layer and the ones below.
The file-system engines reach the table editor and the system notices only
through engine/volumes/partitionchanges.h. platform/ is the only code that
includes a Linux system header. Tests, benchmarks, fuzz targets and tools
are not checked.

Usage: tools/layering-check.py [SOURCE_DIR]
"""
import re
import sys
from pathlib import Path

LAYER = {"platform": 0, "engine": 1, "fat": 2, "hpfs": 2, "ntfs": 2, "filesystems": 3, "tty": 4, "pm": 4}
# The programs sit side by side: neither includes the other.
APART = {("tty", "pm"), ("pm", "tty")}
FILE_SYSTEMS = {"fat", "hpfs", "ntfs"}
# What a file-system engine reaches only through the changes interface.
TABLE_EDITOR = {"engine/tables/ptable.h", "engine/core/sysnotify.h"}
SYSTEM_HEADER = re.compile(
    r"^(unistd|fcntl|termios|poll|signal|dirent|pthread|dlfcn|sched|pwd|grp|syslog|mntent|spawn|"
    r"semaphore|libgen|fnmatch|glob|ftw|netdb|execinfo|sys/.*|linux/.*|asm/.*|netinet/.*|arpa/.*)\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def problems(root):
    for folder in LAYER:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".cc", ".hpp"):
                continue
            rel = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                where = f"{rel}:{number}: {line.strip()}"
                if kind == "<":
                    if folder != "platform" and SYSTEM_HEADER.match(name):
                        yield f"{where}: a Linux system header outside platform/"
                    continue
                top = name.split("/", 1)[0]
                if top not in LAYER:
                    continue
                if LAYER[top] > LAYER[folder] or (folder, top) in APART:
                    yield f"{where}: {folder}/ includes {top}/ above it"
                elif folder in FILE_SYSTEMS and name in TABLE_EDITOR:
                    yield f"{where}: the table editor and notices go through engine/volumes/partitionchanges.h"


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    found = list(problems(root))
    for p in found:
        print(p)
    if found:
        print(f"layering: {len(found)} upward include(s)", file=sys.stderr)
        return 1
    print("layering: every include goes to the same layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
