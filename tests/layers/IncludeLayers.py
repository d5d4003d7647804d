#!/usr/bin/env python3
"""Checks every quoted #include under src/ against the library arrows and the folder order.

The build catches a wrong-way include only where the included file has code out of line; a
header-only file would link either way. This reads the includes themselves, so a header-only
file is held to the same arrows.

A file belongs to the library whose pravio_module in src/CMakeLists.txt builds its folder; a
folder no module names (header-only) belongs to the library of the nearest folder above it that
one does. The arrows between libraries and the order of the folders inside each library are
written down once, below; the modules' LINKS are held to the same arrows.

Usage: IncludeLayers.py SRC_DIR
       IncludeLayers.py --self-test   (the check itself, on a small made-up tree)
"""

import os
import re
import sys
import tempfile

# Which libraries a library may include and link, besides itself (followed through: host_qt may
# include what host_service may).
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
    "program": ["app"],
}

# Folders whose files no pravio_module builds: the program's entry (add_executable in
# src/CMakeLists.txt).
OUTSIDE_MODULES = {
    "": "program",
}

# The order of the folders inside each library: each folder (files directly in it) and the folders
# of the same library it may include besides itself, followed through. A new folder is one line.
ORDER = {
    "shared/base": [],
    "shared/wire": ["shared/base"],
    "shared/messages": ["shared/wire"],
    "shared/identity": ["shared/wire"],
    "shared/net": ["shared/identity"],
    "shared/ui": [],
    "host/base": [],
    "host/capture": ["host/base"],
    "host/encode": ["host/base"],
    "host/stream": ["host/capture", "host/encode"],
    "host/catalog": ["host/capture"],
    "host/control": ["host/catalog"],
    # HostPlatform.h bundles the interfaces of the folders below it.
    "host": ["host/stream", "host/control"],
    # The synthetic desktop is one realisation of HostPlatform, as x11/ is the other.
    "host/synthetic": ["host"],
    "host/x11": [],
    "host/service": [],
    "host/qt": [],
    "web": [],
    "viewing": [],
    "viewing/qt": [],
    "app/pages": [],
    "app": ["app/pages"],
    "": [],
}

# Includes against the layers that are known and waiting for their own change; each says why.
# An entry whose include is gone is a fault too, so the list only shrinks.
KNOWN = set()

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
MODULE = re.compile(r"\bpravio_module\(\s*pravio_(\w+)\s+DIRS\s+([^)]*?)(?:\s+LINKS\s+([^)]*))?\)", re.DOTALL)
COMMENT = re.compile(r"#[^\n]*")


def closure(start, edges):
    seen = set()
    todo = list(start)
    while todo:
        item = todo.pop()
        if item not in seen:
            seen.add(item)
            todo.extend(edges.get(item, []))
    return seen


def read_modules(src):
    """Each pravio_module of src/CMakeLists.txt: {library: (folders, linked pravio libraries)}."""
    with open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8") as file:
        text = COMMENT.sub("", file.read())
    modules = {}
    for match in MODULE.finditer(text):
        links = (match.group(3) or "").split()
        modules[match.group(1)] = (match.group(2).split(),
                                   [link[len("pravio_"):] for link in links if link.startswith("pravio_")])
    return modules


def folder_libraries(modules):
    libraries = dict(OUTSIDE_MODULES)
    for library, (folders, _) in modules.items():
        for folder in folders:
            libraries[folder] = library
    return libraries


def library_of(folder, libraries):
    """The library that builds a folder, else the one whose module builds the nearest folder above
    it (never the program's: src/ itself holds no library)."""
    if folder in libraries:
        return libraries[folder]
    while folder:
        folder = os.path.dirname(folder)
        if folder in libraries and folder not in OUTSIDE_MODULES:
            return libraries[folder]
    return None


def check_table(modules):
    faults = []
    for library, below in LIBRARIES.items():
        for other in below:
            if other not in LIBRARIES:
                faults.append(f"library {library} names unknown library {other}")
        if library in closure(below, LIBRARIES):
            faults.append(f"library {library} depends on itself")
    for library, (_, links) in sorted(modules.items()):
        if library not in LIBRARIES:
            faults.append(f"src/CMakeLists.txt: library {library} is not in the arrows of tests/layers/IncludeLayers.py")
            continue
        for other in links:
            if other not in closure(LIBRARIES[library], LIBRARIES):
                faults.append(f"src/CMakeLists.txt: {library} links pravio_{other}, against the arrows")
    for library in LIBRARIES:
        if library not in modules and library not in OUTSIDE_MODULES.values():
            faults.append(f"library {library} of the arrows is built by no pravio_module in src/CMakeLists.txt")
    libraries = folder_libraries(modules)
    for folder, allowed in ORDER.items():
        library = library_of(folder, libraries)
        if library is None:
            faults.append(f"folder {folder or '.'} of the order is built by no library")
            continue
        for other in allowed:
            if other not in ORDER or library_of(other, libraries) != library:
                faults.append(f"folder {folder or '.'} may include {other}, which is not a folder of {library}")
        if folder in closure(allowed, ORDER):
            faults.append(f"folder {folder or '.'} depends on itself")
    return faults


def may_include(source_folder, target_folder, libraries):
    library = library_of(source_folder, libraries)
    target_library = library_of(target_folder, libraries)
    if target_library != library:
        return target_library in closure(LIBRARIES[library], LIBRARIES)
    return target_folder == source_folder or target_folder in closure(ORDER[source_folder], ORDER)


def check_includes(src, modules):
    faults = []
    known_seen = set()
    libraries = folder_libraries(modules)

    def placed(folder):
        library = library_of(folder, libraries)
        return folder in ORDER and library in LIBRARIES

    for directory, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.relpath(os.path.join(directory, name), src)
            folder = os.path.dirname(path)
            if not placed(folder):
                faults.append(f"{path}: folder {folder or '.'} has no library or is not in the order of "
                              f"tests/layers/IncludeLayers.py")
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
                if not placed(target_folder):
                    faults.append(f"{path}:{line}: includes {found}, whose folder has no library or place in the order")
                elif (path, found) in KNOWN:
                    known_seen.add((path, found))
                elif not may_include(folder, target_folder, libraries):
                    source_library = library_of(folder, libraries)
                    target_library = library_of(target_folder, libraries)
                    rule = ("the folder order" if source_library == target_library else "the library arrows")
                    faults.append(
                        f"{path}:{line}: includes {found}: {folder or '.'} ({source_library}) may not include "
                        f"{target_folder or '.'} ({target_library}), against {rule}")
    for path, found in sorted(KNOWN - known_seen):
        faults.append(f"{path}: no longer includes {found}: take it out of KNOWN")
    return faults


def self_test():
    # Header-only files going the wrong way, within a library and across libraries (one in a
    # folder no module names, which belongs to the module above it), next to includes that follow
    # the layers; a file in a folder of no library; a module linking against the arrows. Only the
    # wrong ones may be reported, each at its include's own line (blank lines before it too).
    tree = {
        "CMakeLists.txt": ("# pravio_module(pravio_stray DIRS stray)\n"
                           "pravio_module(pravio_shared DIRS shared/base shared/wire LINKS Some::Thing)\n"
                           "pravio_module(pravio_host\n    DIRS host host/base host/catalog\n    LINKS pravio_shared)\n"
                           "pravio_module(pravio_web DIRS web LINKS pravio_shared pravio_host)\n"
                           "pravio_module(pravio_host_service DIRS host/service LINKS pravio_host pravio_web)\n"),
        "shared/base/Bytes.h": '#include "shared/wire/Protocol.h"\n',
        "shared/wire/Protocol.h": '#include "shared/base/Plain.h"\n',
        "shared/base/Plain.h": "",
        "host/catalog/Listing.h": '#include "host/service/Mode.h"\n#include "host/base/Pixels.h"\n',
        "host/base/Pixels.h": '#include "Plain.h"\n',
        "host/base/Plain.h": "",
        "host/service/Mode.h": '#include "host/catalog/Listing.h"\n#include "web/Portal.h"\n',
        "web/Portal.h": '#include "host/base/Pixels.h"\n',
        # No module builds host/x11 here: its header-only files are host's.
        "host/x11/Grab.h": '#include "shared/base/Plain.h"\n\n#include "host/service/Mode.h"\n',
        "stray/Stray.h": "",
    }
    expected = {
        "src/CMakeLists.txt: web links pravio_host, against the arrows",
        "shared/base/Bytes.h:1: includes shared/wire/Protocol.h: shared/base (shared) may not include shared/wire "
        "(shared), against the folder order",
        "host/catalog/Listing.h:1: includes host/service/Mode.h: host/catalog (host) may not include host/service "
        "(host_service), against the library arrows",
        "web/Portal.h:1: includes host/base/Pixels.h: web (web) may not include host/base (host), against the "
        "library arrows",
        "host/x11/Grab.h:3: includes host/service/Mode.h: host/x11 (host) may not include host/service "
        "(host_service), against the library arrows",
        "stray/Stray.h: folder stray has no library or is not in the order of tests/layers/IncludeLayers.py",
    }
    with tempfile.TemporaryDirectory() as src:
        for path, text in tree.items():
            os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as file:
                file.write(text)
        modules = read_modules(src)
        found = {f for f in check_includes(src, modules) if "no longer includes" not in f}
        found |= {f for f in check_table(modules) if f.startswith("src/CMakeLists.txt")}
    if found != expected:
        print("self-test: expected", sorted(expected), "found", sorted(found))
        return 1
    print("self-test: each wrong-way include and link found, nothing else")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    modules = read_modules(sys.argv[1])
    faults = check_table(modules) + check_includes(sys.argv[1], modules)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the layers")
        return 1
    print("every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
