#!/usr/bin/env python3
"""Checks that the areas of src/ depend one way, and that the map names only paths that exist.

  check-layers.py [ROOT]    ROOT holds README.md and src/ (default: this script's repository)

An area is a directory right under src/<layer>/ (src/runtime/sync/command/x.h is in runtime/sync).
README.md's Layout lists every area, top down, as a numbered list of `layer/area` entries under the
heading "Layer order". A file may include files of its own area and of the areas listed after its
own. Every include directive of every file below src/ counts, whatever the file's name and the
directive's form: quoted or in angle brackets, spaced out (`#  include`), spelled with the digraph
`%:`, continued over lines.
An include names the file the compiler would take: a quoted one is looked up beside the including
file first, then below src/ (the one include directory of the sources); one in angle brackets
below src/ only; `..` and symbolic links resolved. An include that names no file below src/ (a
system or library header) is not an area's. The check fails (exit 1) on:
  - an include of an area listed before the including one (an upward include), named by the
    including file, its line, the directive and the two areas;
  - an include whose target is not written out (`#include NAME`), since it cannot be followed;
  - an area of src/ that the list does not name, or an include of an area the list does not name
    (a misspelled one too), named by the including file, its line and the directive;
  - a file below src/ that lies in no area;
  - a README without the list, or an area listed twice.
A cycle of includes between areas always holds an upward include, which names it.

It also checks that the map is true: every path that docs/architecture.md or the README's section
"Layout" names in backticks exists, and fails (exit 1) naming each one that does not, with the
place it was looked up, or naming a map that is missing. Outside "Layout" the README is read for
paths from the repository's root only (the first kind below), since its other paths are the
user's (`cache/evaluate` of a state directory). A backticked text is a path when it is written
in lower-case letters, digits, '_', '-', '.' and '/' alone and either holds a '/' or ends in .h
or .cc: `runtime/sync/run_sync.h`, `remote/`, `load.cc` are paths; `fn_<name>.cc`, `Python.h`,
`logs.db`, `serve` are not. A path is looked up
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
Below a heading that names a layer, a bare name in backticks in prose (`id`, `task`) is an area
of that layer too, looked up as its directory. A path that ends in '/' must be a directory. Text
in code fences is not read.
"""
import os
import re
import sys

LAYERS = ("interface", "runtime", "platform")
# A preprocessing directive that includes: '#' or its digraph, then "include" or "include_next".
INCLUDE_DIRECTIVE = re.compile(r"^\s*(?:#|%:)\s*include(?:_next)?(?![A-Za-z0-9_])\s*(.*?)\s*$")
QUOTED = re.compile(r'^"([^"]+)"')
BRACKETED = re.compile(r"^<([^>]+)>")
BARE_NAME = re.compile(r"^[a-z][a-z0-9_]*$")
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


def directives(text):
    """(line number, what follows "include") of each include directive of a source text, its
    continuation lines joined."""
    found, lines, number = [], text.split("\n"), 0
    while number < len(lines):
        first, line = number + 1, lines[number]
        # A backslash ends a line also with blanks after it, as the compiler reads it.
        while line.rstrip().endswith("\\") and number + 1 < len(lines):
            number += 1
            line = line.rstrip()[:-1] + lines[number]
        number += 1
        directive = INCLUDE_DIRECTIVE.match(line)
        if directive:
            found.append((first, directive.group(1)))
    return found


def included_file(src, including, spelled):
    """The file below `src` that the include `spelled` ("x.h" or <x.h>) of the file `including`
    names, as a path relative to `src`; None when it names none there or is not written out."""
    quoted, bracketed = QUOTED.match(spelled), BRACKETED.match(spelled)
    target = quoted.group(1) if quoted else bracketed.group(1) if bracketed else None
    if target is None:
        return None
    bases = ([os.path.dirname(including)] if quoted else []) + [src]
    candidates = [os.path.normpath(os.path.join(base, target)) for base in bases]
    # A file the compiler would find wins; else a path below src/ that starts with a layer, which
    # fails the build anyway but still says where it reaches.
    found = next((c for c in candidates if os.path.isfile(c)), None)
    if found is None:
        if target.split("/")[0] not in LAYERS:
            return None
        found = candidates[-1]
    real_src = os.path.realpath(src)
    full = os.path.realpath(found) if os.path.exists(found) else found
    rel = os.path.relpath(full, real_src if os.path.exists(found) else src)
    if rel.startswith(".."):
        return None
    return rel.replace(os.sep, "/")


def include_problems(src):
    """A problem line for each file outside every area and each include that cannot be
    followed; {(from area, to area): [(file, line, directive)]} of the includes between areas; and
    every area that holds a file of src/."""
    problems, edges, areas = [], {}, set()
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            here = area_of(rel)
            if here is None:
                problems.append(f"file outside every area: src/{rel}")
                continue
            areas.add(here)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line, spelled in directives(text):
                shown = f"src/{rel}:{line}: #include {spelled}"
                if not QUOTED.match(spelled) and not BRACKETED.match(spelled):
                    problems.append(f"include the check cannot follow: {shown}")
                    continue
                target = included_file(src, full, spelled)
                there = area_of(target) if target else None
                if there is None or there == here:
                    continue
                edges.setdefault((here, there), []).append(shown)
    return problems, edges, areas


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


def missing_map_paths(root, doc, lines, full_only=False):
    """A line for each path of the markdown `lines` of `doc` that does not exist; with
    `full_only`, of each path written from the repository's root."""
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
        if kind == "row" and not full_only:
            first_cell = text.strip().strip("|").split("|")[0]
            areas = BACKTICKED.findall(first_cell)
            if areas and layer:
                base = f"{layer}/{areas[0]}"
                for area in areas:
                    look_up(first, area, f"{layer}/{area}", directory=True)
            names = names[len(areas):]
        for number, name in names:
            if kind == "prose" and layer and not full_only and BARE_NAME.match(name):
                look_up(number, name, f"{layer}/{name}", directory=True)
                continue
            if not is_path(name):
                continue
            path = full_path(name)
            if full_only and (path is None or name.split("/")[0] not in TOP_DIRS):
                continue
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
        with open(readme, encoding="utf-8") as f:
            every = list(enumerate(f.read().split("\n"), 1))
        inside = {number for number, _ in layout}
        problems += missing_map_paths(root, "README.md",
                                      [(n, "" if n in inside else line) for n, line in every],
                                      full_only=True)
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
    problems, edges, areas = include_problems(os.path.join(root, "src"))
    problems += [f"area not in the layer order: {a}" for a in sorted(areas - set(rank))]
    # Each include of an area the list does not name is named by its place, also when that area
    # holds no file (a misspelled name).
    for (a, b), places in sorted(edges.items()):
        if b not in rank:
            problems += [f"area not in the layer order: {b}, included by {place}"
                         for place in places]
    for (a, b), places in sorted(edges.items()):
        if a in rank and b in rank and rank[b] < rank[a]:
            problems += [f"upward include: {place} climbs from {a} to {b}" for place in places]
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
