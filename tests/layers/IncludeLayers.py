#!/usr/bin/env python3
"""Checks every quoted #include under src/ against the library arrows and the folder order.

The build catches a wrong-way include only where the included file has code out of line; a
header-only file would link either way. This reads the includes themselves, so a header-only
file is held to the same arrows.

Usage: IncludeLayers.py SRC_DIR
       IncludeLayers.py --self-test   (the check itself, on a small made-up tree)
"""

import os
import re
import sys
import tempfile

# Which libraries a library may include, besides itself (followed through: host_qt may include
# what host_service may).
LIBRARIES = {
    "shared": [],
    "ui": ["shared"],
    "host": ["shared"],
    "host_x11": ["host"],
    "web": ["shared"],
    "host_service": ["host", "web"],
    "host_qt": ["host_service", "ui"],
    "viewing": ["shared"],
    "viewing_qt": ["viewing", "ui"],
    "app": ["host_x11", "host_qt", "viewing_qt"],
}

# Each folder under src/ (files directly in it): its library, and the folders of the same library
# it may include besides itself (followed through as well). A new folder is one line here.
FOLDERS = {
    "shared/base": ("shared", []),
    "shared/wire": ("shared", ["shared/base"]),
    "shared/messages": ("shared", ["shared/wire"]),
    "shared/identity": ("shared", ["shared/wire"]),
    "shared/net": ("shared", ["shared/identity"]),
    "shared/ui": ("ui", []),
    "host/base": ("host", []),
    "host/capture": ("host", ["host/base"]),
    "host/encode": ("host", ["host/base"]),
    "host/stream": ("host", ["host/capture", "host/encode"]),
    "host/catalog": ("host", ["host/capture"]),
    "host/control": ("host", ["host/catalog"]),
    "host": ("host", ["host/stream", "host/control"]),
    "host/synthetic": ("host", ["host"]),
    "host/x11": ("host_x11", []),
    "host/service": ("host_service", []),
    "host/qt": ("host_qt", []),
    "web": ("web", []),
    "web/client": ("web", ["web"]),
    "viewing": ("viewing", []),
    "viewing/qt": ("viewing_qt", []),
    "app/pages": ("app", []),
    "app": ("app", ["app/pages"]),
    "": ("app", ["app"]),
}

# Includes against the layers that are known and waiting for their own change; each names why.
# An entry whose include is gone is a fault too, so the list only shrinks.
KNOWN = set()

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def closure(start, edges):
    seen = set()
    todo = list(start)
    while todo:
        item = todo.pop()
        if item not in seen:
            seen.add(item)
            todo.extend(edges[item])
    return seen


def check_table():
    faults = []
    for library, below in LIBRARIES.items():
        for other in below:
            if other not in LIBRARIES:
                faults.append(f"library {library} names unknown library {other}")
        if library in closure(below, LIBRARIES):
            faults.append(f"library {library} depends on itself")
    folder_edges = {folder: allowed for folder, (_, allowed) in FOLDERS.items()}
    for folder, (library, allowed) in FOLDERS.items():
        if library not in LIBRARIES:
            faults.append(f"folder {folder or '.'} names unknown library {library}")
        for other in allowed:
            if other not in FOLDERS or FOLDERS[other][0] != library:
                faults.append(f"folder {folder or '.'} may include {other}, which is not a folder of {library}")
        if all(o in FOLDERS for o in allowed) and folder in closure(allowed, folder_edges):
            faults.append(f"folder {folder or '.'} depends on itself")
    return faults


def may_include(source_folder, target_folder):
    library, allowed = FOLDERS[source_folder]
    target_library = FOLDERS[target_folder][0]
    if target_library != library:
        return target_library in closure(LIBRARIES[library], LIBRARIES)
    folder_edges = {folder: below for folder, (_, below) in FOLDERS.items()}
    return target_folder == source_folder or target_folder in closure(allowed, folder_edges)


def check_includes(src):
    faults = []
    known_seen = set()
    for directory, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.relpath(os.path.join(directory, name), src)
            folder = os.path.dirname(path)
            if folder not in FOLDERS:
                faults.append(f"{path}: folder {folder} is not in the table of tests/layers/IncludeLayers.py")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as file:
                text = file.read()
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                candidates = [os.path.normpath(os.path.join(folder, included)), os.path.normpath(included)]
                found = next((c for c in candidates if os.path.isfile(os.path.join(src, c))), None)
                if found is None:
                    faults.append(f"{path}:{line}: includes \"{included}\", which is not under src/")
                    continue
                target_folder = os.path.dirname(found)
                if target_folder not in FOLDERS:
                    faults.append(f"{path}:{line}: includes {found}, whose folder is not in the table")
                elif (path, found) in KNOWN:
                    known_seen.add((path, found))
                elif not may_include(folder, target_folder):
                    source_library = FOLDERS[folder][0]
                    target_library = FOLDERS[target_folder][0]
                    faults.append(
                        f"{path}:{line}: includes {found}: {folder or '.'} ({source_library}) may not include "
                        f"{target_folder or '.'} ({target_library})")
    for path, found in sorted(KNOWN - known_seen):
        faults.append(f"{path}: no longer includes {found}: take it out of KNOWN")
    return faults


def self_test():
    # Header-only files going the wrong way, within a library and across libraries, next to
    # includes that follow the layers; only the wrong ones may be reported.
    tree = {
        "shared/base/Bytes.h": '#include "shared/wire/Protocol.h"\n',
        "shared/wire/Protocol.h": '#include "shared/base/Plain.h"\n',
        "shared/base/Plain.h": "",
        "host/catalog/Listing.h": '#include "host/service/Mode.h"\n#include "host/base/Pixels.h"\n',
        "host/base/Pixels.h": '#include "Plain.h"\n',
        "host/base/Plain.h": "",
        "host/service/Mode.h": '#include "host/catalog/Listing.h"\n#include "web/Portal.h"\n',
        "web/Portal.h": '#include "host/base/Pixels.h"\n',
    }
    expected = {
        "shared/base/Bytes.h:1: includes shared/wire/Protocol.h: shared/base (shared) may not include shared/wire (shared)",
        "host/catalog/Listing.h:1: includes host/service/Mode.h: host/catalog (host) may not include host/service (host_service)",
        "web/Portal.h:1: includes host/base/Pixels.h: web (web) may not include host/base (host)",
    }
    with tempfile.TemporaryDirectory() as src:
        for path, text in tree.items():
            os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as file:
                file.write(text)
        found = {f for f in check_includes(src) if "no longer includes" not in f}
    if found != expected:
        print("self-test: expected", sorted(expected), "found", sorted(found))
        return 1
    print("self-test: each wrong-way include found, nothing else")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check_table() + check_includes(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers")
        return 1
    print("every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
