#!/usr/bin/env python3
"""Checks that the areas of src/ depend one way.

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
"""
import os
import re
import sys

LAYERS = ("interface", "runtime", "platform")
SOURCE_SUFFIXES = (".h", ".cc", ".hpp", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ORDER_HEADING = re.compile(r"^#+\s+Layer order\s*$")
ORDER_ENTRY = re.compile(r"^\d+\.\s+`([a-z_]+/[a-z_]+)`")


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


def check(root):
    """The problems found, one line each; empty when the areas depend one way."""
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


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(root)
    for line in problems:
        print(line)
    if problems:
        print(f"check-layers: {len(problems)} problem(s); the order is the README's 'Layer order'")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
