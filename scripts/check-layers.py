#!/usr/bin/env python3
"""Checks that the areas of src/ depend one way, and that the map names only paths that exist.

  check-layers.py [ROOT]    ROOT holds README.md and src/ (default: this script's repository)

An area is a directory right under src/<layer>/ (src/runtime/sync/command/x.h is in runtime/sync).
README.md's Layout lists every area, top down, as a numbered list of `layer/area` entries under the
heading "Layer order". A file may include files of its own area and of the areas listed after its
own. The check fails (exit 1) on:
  - an include of an area listed before the including one (an upward include),
  - a cycle of includes between areas (which an upward include always closes; reported apart so
    that the areas of the cycle are named),
  - an area of src/ that the list does not name, or an include of one,
  - a README without the list, or an area listed twice.
Only quoted includes that name a path below src/ count; system headers are not areas.

It also checks that the map is true: every path that docs/architecture.md or the README's section
"Layout" names in backticks exists, and fails (exit 1) naming each one that does not, with the
place it was looked up, or naming a map that is missing. A backticked text is a path when it is
written in lower-case letters, digits, '_', '-', '.' and '/' alone and either holds a '/' or
ends in .h or .cc: `runtime/sync/run_sync.h`, `remote/`, `load.cc` are paths; `fn_<name>.cc`,
`Python.h`, `logs.db`, `serve` are not. A path is looked up
  - from the repository's root when its first segment is src, tests, docs, scripts, bench or
    examples (`src/runtime/`, `tests/unit/`),
  - below src/ when its first segment is a layer (`runtime/sync/run_sync.h`),
  - otherwise below a base:
    - in a table row, the area the row's first cell names, in the layer that the heading above
      the table names (`src/runtime/`); the names in that first cell are areas, each looked up
      as a directory of that layer (with no layer in the heading: below src/, and the first
      cell is not read);
    - elsewhere, the area of the last path of the two kinds above written before it in the same
      paragraph or list item (outside the areas of src/, that path's directory), else src/.
A path that ends in '/' must be a directory. Text in code fences is not read.
"""
import os
import re
import sys

LAYERS = ("interface", "runtime", "platform")
SOURCE_SUFFIXES = (".h", ".cc", ".hpp", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ORDER_HEADING = re.compile(r"^#+\s+Layer order\s*$")
ORDER_ENTRY = re.compile(r"^\d+\.\s+`([a-z_]+/[a-z_]+)`")

MAP = "docs/architecture.md"
TOP_DIRS = ("src", "tests", "docs", "scripts", "bench", "examples")
PATH_TEXT = re.compile(r"^[a-z0-9_][a-z0-9_.-]*(/[a-z0-9_][a-z0-9_.-]*)*/?$")
BACKTICKED = re.compile(r"`([^`]+)`")
HEADING = re.compile(r"^(#+)\s+(.*)$")
LIST_ITEM = re.compile(r"^\s*([-*]|\d+\.)\s")


def area_of(path):
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] in LAYERS:
        return parts[0] + "/" + parts[1]
    return None


def read_order(readme):
    """The areas of the README's "Layer order" list, top down, or an error text."""
    order, in_list = [], False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if ORDER_HEADING.match(line):
                in_list = True
                continue
            if not in_list:
                continue
            if line.startswith("#"):
                break
            entry = ORDER_ENTRY.match(line.strip())
            if entry:
                order.append(entry.group(1))
    if not order:
        return None, f"{readme}: no numbered list under a heading 'Layer order'"
    repeated = sorted({a for a in order if order.count(a) > 1})
    if repeated:
        return None, f"{readme}: listed more than once: {', '.join(repeated)}"
    layers = [LAYERS.index(a.split("/")[0]) for a in order if a.split("/")[0] in LAYERS]
    if len(layers) != len(order) or layers != sorted(layers):
        return None, f"{readme}: the list must give the interface, runtime, platform areas in turn"
    return order, None


def include_edges(src):
    """{(from area, to area): first file holding such an include}, and every area met in src/."""
    edges, areas = {}, set()
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            here = area_of(rel)
            if here is None:
                continue
            areas.add(here)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                there = area_of(included)
                if there is None or there == here:
                    continue
                areas.add(there)
                edges.setdefault((here, there), rel + ": " + included)
    return edges, areas


def cycles(edges):
    """The strongly connected components of more than one area (Tarjan), each sorted."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def is_path(text):
    return bool(PATH_TEXT.match(text)) and ("/" in text or text.endswith((".h", ".cc")))


def full_path(text):
    """The path from the repository's root of a path that names its own start, else None."""
    first = text.split("/")[0]
    if first in TOP_DIRS and "/" in text:
        return text
    if first in LAYERS and "/" in text:
        return "src/" + text
    return None


def base_of(path):
    """The base that a full path sets for the relative paths after it: its area below src/,
    a layer directory itself, else the directory it names or holds."""
    parts = path.rstrip("/").split("/")
    if parts[0] == "src" and len(parts) >= 2 and parts[1] in LAYERS:
        return "/".join(parts[:3])
    if not path.endswith("/") and "." in parts[-1]:
        parts = parts[:-1]
    return "/".join(parts)


def layer_of_heading(text):
    """The layer directory ("src/runtime") a heading names in backticks, else None."""
    for name in BACKTICKED.findall(text):
        path = full_path(name) if is_path(name) else None
        if path and path.rstrip("/") in (f"src/{layer}" for layer in LAYERS):
            return path.rstrip("/")
    return None


def blocks(lines):
    """(first line number, kind, text) of each heading, table row, list item and paragraph of
    markdown `lines` (numbered from their first), code fences left out."""
    found, current, fenced = [], None, False
    for number, line in lines:
        if line.lstrip().startswith("```"):
            fenced, current = not fenced, None
            continue
        if fenced or not line.strip():
            current = None
            continue
        if HEADING.match(line) or line.lstrip().startswith("|"):
            kind = "heading" if HEADING.match(line) else "row"
            found.append([number, kind, line])
            current = None
        elif LIST_ITEM.match(line) or current is None:
            current = [number, "prose", line]
            found.append(current)
        else:
            current[2] += "\n" + line
    return [tuple(block) for block in found]


def missing_map_paths(root, doc, lines):
    """A line for each path of the markdown `lines` of `doc` that does not exist."""
    problems, layer = [], None

    def look_up(number, text, path, directory=False):
        full = os.path.join(root, path)
        exists = os.path.isdir(full) if directory or path.endswith("/") else os.path.exists(full)
        if not exists:
            problems.append(f"{doc}:{number}: `{text}` names {path}, which does not exist")

    for first, kind, text in blocks(lines):
        if kind == "heading":
            layer = layer_of_heading(text)
        names = [(first + text.count("\n", 0, m.start()), m.group(1))
                 for m in BACKTICKED.finditer(text)]
        base = "src"
        if kind == "row":
            first_cell = text.strip().strip("|").split("|")[0]
            areas = BACKTICKED.findall(first_cell)
            if areas and layer:
                base = f"{layer}/{areas[0]}"
                for area in areas:
                    look_up(first, area, f"{layer}/{area}", directory=True)
            names = names[len(areas):]
        for number, name in names:
            if not is_path(name):
                continue
            path = full_path(name)
            if path is None:
                path = f"{base}/{name}"
            elif kind == "prose":
                base = base_of(path)
            look_up(number, name, path)
    return problems


def section(path, title):
    """(number, line) of the section of the markdown file under the heading `title`, up to the
    next heading of its level or above; None when there is no such heading."""
    with open(path, encoding="utf-8") as f:
        lines = list(enumerate(f.read().split("\n"), 1))
    for i, (_, line) in enumerate(lines):
        heading = HEADING.match(line)
        if heading and heading.group(2).strip() == title:
            level = len(heading.group(1))
            end = next((j for j in range(i + 1, len(lines))
                        if (h := HEADING.match(lines[j][1])) and len(h.group(1)) <= level),
                       len(lines))
            return lines[i:end]
    return None


def check_map(root):
    """A line for each path the map names that does not exist, and for a missing map."""
    problems = []
    readme = os.path.join(root, "README.md")
    layout = section(readme, "Layout") if os.path.isfile(readme) else None
    if layout is None:
        problems.append("README.md: no section 'Layout'")
    else:
        problems += missing_map_paths(root, "README.md", layout)
    if not os.path.isfile(os.path.join(root, MAP)):
        return problems + [f"{MAP}: the map is missing"]
    with open(os.path.join(root, MAP), encoding="utf-8") as f:
        return problems + missing_map_paths(root, MAP, list(enumerate(f.read().split("\n"), 1)))


def check_order(root):
    """The include problems found, one line each."""
    order, error = read_order(os.path.join(root, "README.md"))
    if error:
        return [error]
    rank = {area: i for i, area in enumerate(order)}
    edges, areas = include_edges(os.path.join(root, "src"))
    problems = [f"area not in the layer order: {a}" for a in sorted(areas - set(rank))]
    for (a, b), where in sorted(edges.items()):
        if a in rank and b in rank and rank[b] < rank[a]:
            problems.append(f"upward include: {a} -> {b} ({where})")
    for component in cycles(edges):
        inner = [f"{a} -> {b} ({edges[(a, b)]})" for a in component for b in component
                 if (a, b) in edges]
        problems.append("cycle: " + ", ".join(component) + " | " + "; ".join(inner))
    return problems


def check(root):
    """The problems found, one line each; empty when the areas depend one way and the map's
    paths exist."""
    return check_order(root) + check_map(root)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(root)
    for line in problems:
        print(line)
    if problems:
        print(f"check-layers: {len(problems)} problem(s); the order is the README's 'Layer order', "
              f"the map {MAP} and the README's 'Layout'")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
