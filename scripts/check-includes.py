#!/usr/bin/env python3
"""Checks every #include under Wendrift/ and packages/ against the layer table of
docs/architecture.md (the rows between the "layers" markers).

A file belongs to the room whose path pattern matches it most closely (a pattern is a path prefix;
"*" stands for one folder name). A file may include files of its own layer and of the layers below
it; packages include nothing of the app. The rooms of the lower layers (records up to the engines)
may not include each other in a loop. Includes listed in scripts/include-exceptions.txt
("<file> -> <included file>  # why") pass; an exception that no longer occurs is reported, so the
list only shrinks. Tests (any tests/ folder) are not checked.

  scripts/check-includes.py              checks the tree; exits 1 naming file and line of each break
  scripts/check-includes.py --self-test  runs the table of cases on a small tree of its own
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
TABLE_START = "<!-- layers -->"
TABLE_END = "<!-- /layers -->"
# Layers up to this rank may not include each other's rooms in a loop.
LOOP_FREE_UP_TO = "engines"


def read_layers(doc_text):
    """[(rank, layer, [patterns])] from the markdown table between the markers."""
    start = doc_text.find(TABLE_START)
    end = doc_text.find(TABLE_END)
    if start < 0 or end < start:
        raise SystemExit("check-includes: docs/architecture.md has no layer table between %s and %s"
                         % (TABLE_START, TABLE_END))
    layers = []
    for line in doc_text[start:end].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0] or cells[0].startswith("-") or cells[0] == "layer":
            continue
        if line.strip().startswith("<!--"):
            continue
        patterns = re.findall(r"`([^`]+)`", cells[1])
        layers.append((len(layers), cells[0], patterns))
    return layers


def pattern_score(pattern, path):
    """Number of path components the pattern matches at the start of path, or -1."""
    pparts = [p for p in pattern.split("/") if p]
    parts = path.split("/")
    exact_file = not pattern.endswith("/")
    if exact_file:
        if len(parts) != len(pparts):
            return -1
    elif len(parts) <= len(pparts):
        return -1
    for want, have in zip(pparts, parts):
        if want != "*" and want != have:
            return -1
    # A named component outweighs a wildcard, so "Wendrift/query/" loses to "Wendrift/*/views/" only
    # where the wildcard pattern is longer.
    return len(pparts) * 2 - pparts.count("*")


def room_of(layers, path):
    """(rank, layer, pattern) of the closest room, or None."""
    best = None
    for rank, layer, patterns in layers:
        for pattern in patterns:
            score = pattern_score(pattern, path)
            if score >= 0 and (best is None or score > best[0]):
                best = (score, rank, layer, pattern)
    return None if best is None else best[1:]


def source_files(root):
    for top in ("Wendrift", "packages"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d not in ("tests", "node_modules", "resources"))
            for name in sorted(filenames):
                if name.endswith((".h", ".cpp", ".h.in")):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def package_include_roots(root):
    roots = []
    base = os.path.join(root, "packages")
    if os.path.isdir(base):
        for package in sorted(os.listdir(base)):
            for sub in ("include", "src"):
                path = os.path.join("packages", package, sub)
                if os.path.isdir(os.path.join(root, path)):
                    roots.append(path)
    return roots


def resolve(root, including, kind, name, roots):
    """The included file's path relative to root, or None for a third-party header."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(including), name)))
        candidates.append(os.path.normpath(os.path.join("Wendrift", name)))
    candidates += [os.path.normpath(os.path.join(r, name)) for r in roots]
    for candidate in candidates:
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def read_exceptions(path):
    allowed = {}
    if not os.path.isfile(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            if "->" not in text:
                raise SystemExit("%s:%d: an exception reads '<file> -> <included file>'" % (path, number))
            src, dst = (part.strip() for part in text.split("->", 1))
            allowed[(src, dst)] = number
    return allowed


def room_name(path, pattern):
    """The room a file stands in, for the loop check: its pattern with wildcards filled in."""
    parts = path.split("/")
    pparts = [p for p in pattern.split("/") if p]
    return "/".join(parts[: len(pparts)])


def check(root, doc="docs/architecture.md", exceptions="scripts/include-exceptions.txt"):
    """Returns the list of messages; empty when the tree keeps the table."""
    with open(os.path.join(root, doc), encoding="utf-8") as f:
        layers = read_layers(f.read())
    ranks = {layer: rank for rank, layer, _ in layers}
    loop_rank = ranks.get(LOOP_FREE_UP_TO, -1)
    allowed = read_exceptions(os.path.join(root, exceptions))
    used = set()
    roots = package_include_roots(root)
    errors = []
    room_edges = {}
    for path in source_files(root):
        src_room = room_of(layers, path)
        if src_room is None:
            errors.append("%s: in no room of the layer table" % path)
            continue
        src_rank, src_layer, src_pattern = src_room
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            target = resolve(root, path, match.group(1), match.group(2), roots)
            if target is None or target == path:
                continue
            line = text.count("\n", 0, match.start()) + 1
            dst_room = room_of(layers, target)
            if dst_room is None:
                continue
            dst_rank, dst_layer, dst_pattern = dst_room
            key = (path, target)
            broken = None
            if src_layer == "packages" and dst_layer != "packages":
                broken = "a package includes the app"
            elif dst_rank > src_rank:
                broken = "%s may not include %s" % (src_layer, dst_layer)
            if broken:
                if key in allowed:
                    used.add(key)
                else:
                    errors.append("%s:%d: includes %s (%s)" % (path, line, target, broken))
                continue
            if src_rank <= loop_rank and dst_rank <= loop_rank:
                a, b = room_name(path, src_pattern), room_name(target, dst_pattern)
                if a != b:
                    room_edges.setdefault(a, {}).setdefault(b, (path, line, target, key))
    # Loops among the lower rooms: any edge whose target reaches its source again.
    def reaches(start, goal):
        seen, stack = set(), [start]
        while stack:
            node = stack.pop()
            if node == goal:
                return True
            if node in seen:
                continue
            seen.add(node)
            stack.extend(room_edges.get(node, {}).keys())
        return False
    for a in sorted(room_edges):
        for b, (path, line, target, key) in sorted(room_edges[a].items()):
            if reaches(b, a):
                if key in allowed:
                    used.add(key)
                else:
                    errors.append("%s:%d: includes %s (the rooms %s and %s include each other in a loop)"
                                  % (path, line, target, a, b))
    for key, number in sorted(allowed.items(), key=lambda item: item[1]):
        if key not in used:
            errors.append("%s:%d: the exception %s -> %s no longer occurs: remove it"
                          % (exceptions, number, key[0], key[1]))
    return errors


SELF_TEST_DOC = """# Test
<!-- layers -->
| layer | rooms |
|---|---|
| packages | `packages/` |
| records | `Wendrift/records/` |
| engines | `Wendrift/store/` `Wendrift/database/` |
| services | `Wendrift/documents/` |
| views | `Wendrift/*/views/` `Wendrift/ui/` |
| shell | `Wendrift/shell/` `Wendrift/main.cpp` |
<!-- /layers -->
"""


def self_test():
    # name, files {path: includes}, exceptions, expected messages (substrings, in order)
    cases = [
        ("a lower layer included passes",
         {"Wendrift/documents/DocumentStore.h": ['"store/Store.h"', '"records/Tab.h"', "<Kit/Task.h>"],
          "Wendrift/store/Store.h": [], "Wendrift/records/Tab.h": [],
          "packages/Kit/include/Kit/Task.h": []}, "", []),
        ("an upper layer included fails with its line",
         {"Wendrift/store/Store.h": ['"records/Tab.h"', '"documents/DocumentStore.h"'],
          "Wendrift/records/Tab.h": [], "Wendrift/documents/DocumentStore.h": []}, "",
         ["Wendrift/store/Store.h:2: includes Wendrift/documents/DocumentStore.h (engines may not include services)"]),
        ("a views subfolder is a views room and its folder is not",
         {"Wendrift/documents/views/Toolbar.cpp": ['"documents/DocumentStore.h"'],
          "Wendrift/documents/DocumentStore.h": ['"documents/views/Toolbar.h"'],
          "Wendrift/documents/views/Toolbar.h": []}, "",
         ["Wendrift/documents/DocumentStore.h:1: includes Wendrift/documents/views/Toolbar.h (services may not include views)"]),
        ("a package includes nothing of the app",
         {"packages/Kit/src/Task.cpp": ['"records/Tab.h"'], "Wendrift/records/Tab.h": []}, "",
         ["packages/Kit/src/Task.cpp:1: includes Wendrift/records/Tab.h (a package includes the app)"]),
        ("a loop among the lower rooms fails",
         {"Wendrift/store/Store.h": ['"database/Session.h"'],
          "Wendrift/database/Session.h": ['"store/Row.h"'], "Wendrift/store/Row.h": []}, "",
         ["Wendrift/database/Session.h:1: includes Wendrift/store/Row.h (the rooms Wendrift/database and Wendrift/store",
          "Wendrift/store/Store.h:1: includes Wendrift/database/Session.h (the rooms Wendrift/store and Wendrift/database"]),
        ("a listed exception passes",
         {"Wendrift/store/Store.h": ['"ui/Palette.h"'], "Wendrift/ui/Palette.h": []},
         "Wendrift/store/Store.h -> Wendrift/ui/Palette.h  # why\n", []),
        ("an exception that no longer occurs is reported",
         {"Wendrift/store/Store.h": [], "Wendrift/ui/Palette.h": []},
         "# header\nWendrift/store/Store.h -> Wendrift/ui/Palette.h\n",
         ["scripts/include-exceptions.txt:2: the exception Wendrift/store/Store.h -> Wendrift/ui/Palette.h no longer occurs"]),
        ("a file in no room is named",
         {"Wendrift/stray/Thing.h": []}, "", ["Wendrift/stray/Thing.h: in no room of the layer table"]),
        ("a file's own folder and third-party headers are not checked",
         {"Wendrift/store/Store.cpp": ['"store/Store.h"', "<sqlite3.h>", '"Store.h"'], "Wendrift/store/Store.h": []},
         "", []),
    ]
    failures = 0
    for name, files, exceptions, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            os.makedirs(os.path.join(root, "scripts"))
            with open(os.path.join(root, "docs/architecture.md"), "w") as f:
                f.write(SELF_TEST_DOC)
            with open(os.path.join(root, "scripts/include-exceptions.txt"), "w") as f:
                f.write(exceptions)
            for path, includes in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    for include in includes:
                        f.write("#include %s\n" % include)
            got = check(root)
        ok = len(got) == len(expected) and all(want in have for want, have in zip(expected, got))
        if not ok:
            failures += 1
            print("self-test FAILED: %s\n  expected: %s\n  got:      %s" % (name, expected, got))
    print("check-includes self-test: %d of %d cases passed" % (len(cases) - failures, len(cases)))
    return 1 if failures else 0


def main():
    if "--self-test" in sys.argv[1:]:
        return self_test()
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    errors = check(root)
    for error in errors:
        print(error)
    if errors:
        print("check-includes: %d include(s) break the layer table of docs/architecture.md" % len(errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
