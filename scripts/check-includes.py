#!/usr/bin/env python3
"""Checks every #include under Wendrift/ and packages/ against the layer table of
docs/architecture.md (the rows between the "layers" markers).

A file belongs to the room whose path pattern matches it most closely (a pattern is a path prefix;
"*" stands for one folder name). A file may include files of its own layer and of the layers below
it; packages include nothing of the app. The rooms of the lower layers (records up to the engines)
may not include each other in a loop. Includes listed in scripts/include-exceptions.txt
("<file> -> <included file>  # why") pass; an exception that no longer occurs is reported, so the
list only shrinks. Tests (any tests/ folder) are not checked.

Each folder under Wendrift/ stands in a room of Wendrift/Rooms.cmake, the file the build makes one
library per room from ("wendrift_room(<room> [FOLDERS <folder>...] USES <room>...)"). A file may
include another room's files only where its room names that room in USES, and every room named
there must be included, so the libraries link exactly what the code uses. A room of several
folders (kept while they include each other in a loop) must be listed in the exceptions as
"room <room> = <folder> <folder>...  # why" and may only lose folders: the check fails on a
folder listed that the room no longer holds, and on a folder of the room that stands in no loop
with the others (it can be a room of its own).

A header that declares a type (at namespace scope) is named after what it declares: a type, a
namespace or a function of the file's name ("Tab.h" declares "Tab", "ByteText.h" "byteText"), or
it is a collection and its name says so with a plural last word ("ActivityItems.h", "PickerParts.h").
A header that keeps neither is listed in the exceptions as "header <file>  # why", and an entry
whose header no longer needs it fails, so that list only shrinks too.

  scripts/check-includes.py              checks the tree; exits 1 naming file and line of each break
  scripts/check-includes.py --rooms      prints the loops among folders and among feature folders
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


ROOM_CALL = re.compile(r"^\s*wendrift_room\(([^)]*)\)", re.M)


def read_rooms(text):
    """[(room, [folders], [uses])] in the order Wendrift/Rooms.cmake declares them."""
    rooms = []
    for match in ROOM_CALL.finditer(re.sub(r"#[^\n]*", "", text)):
        words = match.group(1).split()
        room, folders, uses, current = words[0], [], [], None
        for word in words[1:]:
            if word in ("FOLDERS", "USES"):
                current = folders if word == "FOLDERS" else uses
            elif current is None:
                raise SystemExit("Wendrift/Rooms.cmake: wendrift_room(%s ...) reads FOLDERS or USES before %s"
                                 % (room, word))
            else:
                current.append(word)
        rooms.append((room, folders or [room], uses))
    return rooms


def folder_of(path):
    """The folder under Wendrift/ a file stands in ("" for Wendrift/ itself), or None."""
    if not path.startswith("Wendrift/"):
        return None
    return os.path.dirname(path)[len("Wendrift/"):]


def strong_components(edges):
    """The strongly connected components of a graph {node: {node}}, each sorted, deps first."""
    index, low, stack, on_stack, components = {}, {}, [], set(), []
    nodes = sorted(set(edges) | {b for targets in edges.values() for b in targets})
    for start in nodes:
        if start in index:
            continue
        # Iterative Tarjan: (node, iterator over its targets).
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(edges.get(target, ())))))
                    advanced = True
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def folder_graph(root):
    """{folder: {folder: [(file, line, included file)]}} over the app's includes between folders."""
    roots = package_include_roots(root)
    edges = {}
    for path in source_files(root):
        a = folder_of(path)
        if a is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            target = resolve(root, path, match.group(1), match.group(2), roots)
            b = None if target is None else folder_of(target)
            if b is None or b == a:
                continue
            line = text.count("\n", 0, match.start()) + 1
            edges.setdefault(a, {}).setdefault(b, []).append((path, line, target))
    return edges


def check_rooms(root, rooms, allowed_rooms, edges, allowed, used):
    """Messages for includes the room declarations do not allow, for rooms of several folders, and
    for a class's partial files ("<Class>+<Concern>.cpp") outside the room of "<Class>.h": a room
    whose members another room defines links that room back, a loop no include shows."""
    errors, used_rooms = [], set()
    room_of_folder = {}
    for room, folders, _ in rooms:
        for folder in folders:
            room_of_folder[folder] = room
    uses = {room: set(u) for room, _, u in rooms}
    included = {}
    for a in sorted(edges):
        if a == "":
            continue  # the executable's own files link every room
        src = room_of_folder.get(a)
        if src is None:
            first = edges[a][sorted(edges[a])[0]][0]
            errors.append("%s: the folder Wendrift/%s stands in no room of Wendrift/Rooms.cmake" % (first[0], a))
            continue
        for b, sites in sorted(edges[a].items()):
            dst = room_of_folder.get(b)
            if dst is None or dst == src:
                continue
            included.setdefault(src, set()).add(dst)
            if dst not in uses[src]:
                path, line, target = sites[0]
                errors.append("%s:%d: includes %s of the room %s, which the room %s does not name in USES "
                              "(Wendrift/Rooms.cmake)" % (path, line, target, dst, src))
    for room, folders, declared in rooms:
        for use in declared:
            if use not in included.get(room, set()):
                errors.append("Wendrift/Rooms.cmake: the room %s names %s in USES, but none of its files includes it"
                              % (room, use))
    for a in sorted(edges):
        for b, sites in sorted(edges[a].items()):
            for path, line, target in sites:
                name = os.path.basename(path)
                if "+" not in name or not name.endswith(".cpp"):
                    continue
                if os.path.basename(target) != name.split("+", 1)[0] + ".h":
                    continue
                if room_of_folder.get(a) == room_of_folder.get(b):
                    continue
                key = (path, target)
                if key in allowed:
                    used.add(key)
                else:
                    errors.append("%s:%d: defines members of the class of %s, which stands in the room %s: "
                                  "a class's partial files stand in its room" % (path, line, target, room_of_folder.get(b)))
    for room, folders, _ in rooms:
        if len(folders) < 2:
            continue
        listed = allowed_rooms.get(room)
        if listed is None:
            errors.append("Wendrift/Rooms.cmake: the room %s holds several folders (%s) but is not listed in "
                          "the exceptions: make each folder a room of its own" % (room, " ".join(folders)))
            continue
        used_rooms.add(room)
        for folder in folders:
            if folder not in listed[0]:
                errors.append("Wendrift/Rooms.cmake: the room %s holds %s, which its exception does not list: "
                              "a room of several folders may only lose folders" % (room, folder))
        for folder in listed[0]:
            if folder not in folders:
                errors.append("scripts/include-exceptions.txt:%d: the room %s no longer holds %s: remove it "
                              "from the exception" % (listed[1], room, folder))
        # A folder that stands in no loop with the room's other folders can be a room of its own.
        sub = {a: {b for b in edges.get(a, {}) if b in folders} for a in folders}
        looped = set()
        for component in strong_components(sub):
            if len(component) > 1:
                looped.update(component)
        for folder in folders:
            if folder not in looped:
                errors.append("Wendrift/Rooms.cmake: the folder %s of the room %s includes the room's other "
                              "folders in no loop: make it a room of its own" % (folder, room))
    for room, (folders, number) in sorted(allowed_rooms.items()):
        if room not in used_rooms and not any(r == room and len(f) > 1 for r, f, _ in rooms):
            errors.append("scripts/include-exceptions.txt:%d: the room %s no longer holds several folders: "
                          "remove its exception" % (number, room))
    return errors


# Third-party headers that no header a view or the shell includes may reach, directly or through
# other headers: the .cpp files that use them include them. A header that still passes one on is
# listed in the exceptions as '<header> -> <third-party header>  # why'.
KEPT_OUT_OF_VIEW_HEADERS = ("nlohmann/json.hpp", "tree_sitter/", "duckdb.h", "libpq-fe.h", "sqlite3.h", "SQLiteCpp/")


def check_view_headers(root, layers, allowed, used):
    """Messages for headers that views include and that reach a kept-out third-party header."""
    roots = package_include_roots(root)
    cache = {}

    def direct(path):
        if path not in cache:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            own, third = [], []
            for match in INCLUDE.finditer(text):
                target = resolve(root, path, match.group(1), match.group(2), roots)
                if target is not None:
                    own.append(target)
                else:
                    third.append((match.group(2), text.count("\n", 0, match.start()) + 1))
            cache[path] = (own, third)
        return cache[path]

    view_headers = {}
    for path in source_files(root):
        room = room_of(layers, path)
        if room is None or room[1] not in ("views", "shell"):
            continue
        for target in direct(path)[0]:
            if target.endswith(".h"):
                view_headers.setdefault(target, path)
    errors, reported = [], set()
    for header in sorted(view_headers):
        seen, stack = set(), [header]
        while stack:
            current = stack.pop()
            if current in seen:
                continue
            seen.add(current)
            own, third = direct(current)
            stack.extend(own)
            for name, line in third:
                if not name.startswith(KEPT_OUT_OF_VIEW_HEADERS):
                    continue
                key = (current, "<%s>" % name)
                if key in allowed:
                    used.add(key)
                elif key not in reported:
                    reported.add(key)
                    errors.append("%s:%d: includes <%s>, which reaches the views through %s (included by %s): "
                                  "include it in the .cpp files that use it" % (current, line, name, header,
                                                                                 view_headers[header]))
    return errors


TOKEN = re.compile(r"[A-Za-z_]\w*|::|[{};()<>=\[\]]")


def strip_code(text):
    """The text without comments, preprocessor lines and string contents."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"^\s*#(?:[^\n]*\\\n)*[^\n]*", "", text, flags=re.M)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def class_head(statement):
    """The name a class, struct, union or enum definition's head gives, or None (also for a
    specialization, which names a template declared elsewhere)."""
    i = 0
    if statement and statement[0] == "template":
        depth, i = 0, 1
        while i < len(statement):
            depth += {"<": 1, ">": -1}.get(statement[i], 0)
            i += 1
            if depth == 0:
                break
    rest = statement[i:]
    for k, token in enumerate(rest):
        if token not in ("class", "struct", "union", "enum"):
            continue
        if "(" in rest[:k] or "=" in rest[:k]:
            return None
        j = k + 1
        if j < len(rest) and rest[j] in ("class", "struct"):
            j += 1
        while j < len(rest) and rest[j] == "[":
            while j < len(rest) and rest[j] != "]":
                j += 1
            j += 2
        if j < len(rest) and re.match(r"[A-Za-z_]\w*$", rest[j]) and rest[j] != "final":
            if j + 1 < len(rest) and rest[j + 1] in ("<", "::"):
                return None
            return rest[j]
        return None
    return None


def declared_names(text):
    """(types, namespaces, functions) a header declares at namespace scope; what function bodies
    and classes declare inside them is theirs."""
    types, namespaces, functions = set(), set(), set()

    def add_function(statement):
        if "(" in statement and statement[0] not in ("using", "typedef", "static_assert") \
                and "operator" not in statement:
            i = statement.index("(")
            if i > 0 and re.match(r"[A-Za-z_]\w*$", statement[i - 1]) and (i < 2 or statement[i - 2] != "::"):
                functions.add(statement[i - 1])

    stack, statement = [], []  # stack: True for a namespace's (or extern block's) braces
    for token in TOKEN.findall(strip_code(text)):
        at_namespace = all(stack)
        if token == "{":
            is_namespace = bool(statement) and statement[0] in ("namespace", "extern")
            if at_namespace and is_namespace and statement[0] == "namespace":
                namespaces.update(t for t in statement[1:] if t != "::")
            elif at_namespace:
                name = class_head(statement)
                if name:
                    types.add(name)
                else:
                    add_function(statement)
            stack.append(is_namespace)
            statement = []
        elif token == "}":
            if stack:
                stack.pop()
            statement = []
        elif token == ";":
            if at_namespace and statement:
                if "using" in statement and statement[0] in ("using", "template"):
                    i = statement.index("using")
                    if i + 2 < len(statement) and statement[i + 2] == "=":
                        types.add(statement[i + 1])
                elif statement[0] == "typedef" and "(" not in statement:
                    types.add(statement[-1])
                else:
                    add_function(statement)
            statement = []
        else:
            statement.append(token)
    return types, namespaces, functions


def plural_name(stem):
    """Whether a file name ends in a plural word ("ActivityItems", not "Status" or "Class")."""
    words = re.findall(r"[A-Z][a-z0-9]+|[A-Z]+(?![a-z])|[a-z0-9]+", stem.split("+")[-1])
    return bool(words) and words[-1].endswith("s") and not words[-1].endswith(("ss", "us", "is"))


def header_names(root):
    """{header: (declared types, named after its file or a collection)} for the headers that
    declare a type."""
    found = {}
    for path in source_files(root):
        if not path.endswith(".h"):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            types, namespaces, functions = declared_names(f.read())
        if not types:
            continue
        stem = os.path.basename(path)[:-2]
        named = stem in types or stem in namespaces or stem[:1].lower() + stem[1:] in functions
        found[path] = (types, named or plural_name(stem))
    return found


def check_header_names(root, allowed_headers, used_headers):
    """Messages for headers that declare types but none named after the file, and no collection."""
    errors = []
    for path, (types, kept) in sorted(header_names(root).items()):
        if kept:
            continue
        if path in allowed_headers:
            used_headers.add(path)
            continue
        errors.append("%s: declares %s but nothing named after the file: name it after what it declares, "
                      "or a collection with a plural" % (path, ", ".join(sorted(types)[:3]) + (", ..." if len(types) > 3 else "")))
    return errors


def read_exceptions(path):
    allowed, rooms = {}, {}
    if not os.path.isfile(path):
        return allowed, rooms
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            if text.startswith("header "):
                allowed[("header", text[len("header "):].strip())] = number
                continue
            if text.startswith("room ") and "=" in text:
                name, folders = (part.strip() for part in text[len("room "):].split("=", 1))
                rooms[name] = (folders.split(), number)
                continue
            if "->" not in text:
                raise SystemExit("%s:%d: an exception reads '<file> -> <included file>'" % (path, number))
            src, dst = (part.strip() for part in text.split("->", 1))
            allowed[(src, dst)] = number
    return allowed, rooms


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
    allowed, allowed_rooms = read_exceptions(os.path.join(root, exceptions))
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
    errors += check_view_headers(root, layers, allowed, used)
    rooms_file = os.path.join(root, "Wendrift/Rooms.cmake")
    if os.path.isfile(rooms_file):
        with open(rooms_file, encoding="utf-8") as f:
            rooms = read_rooms(f.read())
        errors += check_rooms(root, rooms, allowed_rooms, folder_graph(root), allowed, used)
    allowed_headers = {dst for src, dst in allowed if src == "header"}
    used_headers = set()
    errors += check_header_names(root, allowed_headers, used_headers)
    used.update(("header", path) for path in used_headers)
    for key, number in sorted(allowed.items(), key=lambda item: item[1]):
        if key[0] == "header" and key not in used:
            errors.append("%s:%d: the header %s is named after what it declares, or gone: remove its exception"
                          % (exceptions, number, key[1]))
        elif key not in used:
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
        ("an include needs its room named in USES, and every USES entry must be included",
         {"Wendrift/Rooms.cmake": "wendrift_room(records)\nwendrift_room(store USES records)\n"
                                  "# a comment\nwendrift_room(documents\n  USES store records)\n",
          "Wendrift/records/Tab.h": [], "Wendrift/store/Store.h": [],
          "Wendrift/documents/Doc.cpp": ['"store/Store.h"'], "Wendrift/documents/Doc.h": ['"Doc.cpp"']},
         "", ["Wendrift/Rooms.cmake: the room store names records in USES, but none of its files",
              "Wendrift/Rooms.cmake: the room documents names records in USES"]),
        ("an include of a room not in USES is named with its line",
         {"Wendrift/Rooms.cmake": "wendrift_room(records)\nwendrift_room(store)\n",
          "Wendrift/records/Tab.h": [], "Wendrift/store/Store.h": ["<vector>", '"records/Tab.h"']}, "",
         ["Wendrift/store/Store.h:2: includes Wendrift/records/Tab.h of the room records, which the room store "
          "does not name in USES"]),
        ("a room of several folders is listed, holds only folders in a loop, and its list only shrinks",
         {"Wendrift/Rooms.cmake": "wendrift_room(records)\n"
                                  "wendrift_room(documents FOLDERS documents documents/run documents/old records/x USES records)\n",
          "Wendrift/records/Tab.h": [], "Wendrift/records/x/X.h": [],
          "Wendrift/documents/Doc.h": ['"documents/run/Run.h"', '"records/Tab.h"'],
          "Wendrift/documents/run/Run.h": ['"documents/Doc.h"'], "Wendrift/documents/old/Old.h": ['"documents/Doc.h"']},
         "room documents = documents documents/run documents/old documents/gone\nroom ui = ui editor\n",
         ["Wendrift/Rooms.cmake: the room documents holds records/x, which its exception does not list",
          "scripts/include-exceptions.txt:1: the room documents no longer holds documents/gone",
          "Wendrift/Rooms.cmake: the folder documents/old of the room documents includes the room's other folders in no loop",
          "Wendrift/Rooms.cmake: the folder records/x of the room documents",
          "scripts/include-exceptions.txt:2: the room ui no longer holds several folders"]),
        ("a class's partial file outside its room fails unless listed",
         {"Wendrift/Rooms.cmake": "wendrift_room(documents)\nwendrift_room(ui USES documents)\n",
          "Wendrift/documents/Store.h": [], "Wendrift/documents/Store+Tabs.cpp": ['"documents/Store.h"'],
          "Wendrift/ui/Store+Windows.cpp": ['"documents/Store.h"'],
          "Wendrift/ui/Store+Menus.cpp": ["<vector>", '"documents/Store.h"'],
          "Wendrift/ui/Root.cpp": ['"documents/Store.h"']},
         "Wendrift/ui/Store+Windows.cpp -> Wendrift/documents/Store.h  # why\n",
         ["Wendrift/ui/Store+Menus.cpp:2: defines members of the class of Wendrift/documents/Store.h, which stands "
          "in the room documents"]),
        ("a room of several folders not listed is named",
         {"Wendrift/Rooms.cmake": "wendrift_room(documents FOLDERS documents documents/run)\n",
          "Wendrift/documents/Doc.h": ['"documents/run/Run.h"'], "Wendrift/documents/run/Run.h": ['"documents/Doc.h"']},
         "", ["Wendrift/Rooms.cmake: the room documents holds several folders (documents documents/run) but is not listed"]),
        ("a header is named after a type, namespace or function it declares, or is a plural collection",
         {"Wendrift/records/Tab.h": "namespace Wendrift {\nstruct TabMeta;\nstruct Tab {\n  struct Inner {};\n};\n}\n",
          "Wendrift/records/Kinds.h": "enum class Kind { a };\nstruct Other {};\n",
          "Wendrift/records/ByteText.h": "enum class ByteUnits { binary };\nQString byteText(int bytes);\n",
          "Wendrift/records/Activity.h": "namespace Wendrift::Activity { enum class Status { ok }; }\n",
          "Wendrift/records/Loose.h": "// struct Commented {};\nint plain();\ninline void f() { struct Local {}; using R = int; }\n",
          "Wendrift/records/Status.h": "template <class T>\nstruct Holder {};\nusing Alias = int;\n"
                                       "class Status;\ntemplate <>\nstruct Holder<int> {};\n",
          "Wendrift/records/Painting.h": "struct ShadowLayer {\n  int blur;\n};\nclass Kept final : public Base {};\n"},
         "", ["Wendrift/records/Painting.h: declares Kept, ShadowLayer but nothing named after the file",
              "Wendrift/records/Status.h: declares Alias, Holder but nothing named after the file"]),
        ("a listed header passes and a listing no longer needed is reported",
         {"Wendrift/records/Painting.h": "struct ShadowLayer {};\n", "Wendrift/records/Tab.h": "struct Tab {};\n"},
         "header Wendrift/records/Painting.h  # why\nheader Wendrift/records/Tab.h  # why\n",
         ["scripts/include-exceptions.txt:2: the header Wendrift/records/Tab.h is named after what it declares"]),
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
                    if isinstance(includes, str):
                        f.write(includes)
                        continue
                    for include in includes:
                        f.write("#include %s\n" % include)
            got = check(root)
        ok = len(got) == len(expected) and all(want in have for want, have in zip(expected, got))
        if not ok:
            failures += 1
            print("self-test FAILED: %s\n  expected: %s\n  got:      %s" % (name, expected, got))
    print("check-includes self-test: %d of %d cases passed" % (len(cases) - failures, len(cases)))
    return 1 if failures else 0


def print_loops(root):
    """The include graph's loops: among folders (the rooms to be) and among the feature folders."""
    edges = folder_graph(root)
    folders = {a: set(b) for a, b in edges.items() if a}
    for a in folders:
        folders[a].discard("")
    features = {}
    for a, targets in folders.items():
        for b in targets:
            fa, fb = a.split("/")[0], b.split("/")[0]
            features.setdefault(fa, set())
            if fa != fb:
                features[fa].add(fb)
    for title, graph in (("folders", folders), ("feature folders", features)):
        components = strong_components(graph)
        loops = [c for c in components if len(c) > 1]
        print("%s: %d with code, %d in loops, largest loop %d" % (
            title, sum(len(c) for c in components), sum(len(c) for c in loops),
            max([len(c) for c in loops] or [0])))
        for component in sorted(loops, key=len, reverse=True):
            print("  loop of %d: %s" % (len(component), " ".join(component)))


def main():
    if "--self-test" in sys.argv[1:]:
        return self_test()
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if "--rooms" in sys.argv[1:]:
        print_loops(root)
        return 0
    errors = check(root)
    for error in errors:
        print(error)
    if errors:
        print("check-includes: %d break(s) of the layer table of docs/architecture.md or the rooms of "
              "Wendrift/Rooms.cmake" % len(errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
