"""scripts/check-layers.py over small source trees and maps, and over the repository itself."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers.py")

ORDER = ["interface/py", "runtime/sync", "runtime/log", "runtime/kind", "platform/os"]


def readme(order=ORDER):
    lines = ["# project", "", "## Layout", "", "### Layer order", "", "Top down.", ""]
    lines += [f"{i}. `{area}`" for i, area in enumerate(order, 1)]
    lines += ["", "## Next section", "", "1. `runtime/ignored`"]
    return "\n".join(lines) + "\n"


# A tree that keeps the order: each file with the areas it includes.
CLEAN = {
    "interface/py/module.cc": ['"runtime/sync/run.h"', '"platform/os/fd.h"', "<Python.h>"],
    "runtime/sync/run.h": ['"runtime/log/store.h"', '"runtime/sync/command/step.h"'],
    "runtime/sync/command/step.h": ['"runtime/kind/spec.h"', '"local.h"'],
    "runtime/log/store.h": ['"runtime/kind/spec.h"', "<vector>"],
    "runtime/kind/spec.h": ['"platform/os/fd.h"'],
    "platform/os/fd.h": [],
}


# A map whose every path exists, each kind of path and place once; the names in the code fence,
# the templates and the file names of other things are no paths.
MAP = """# Architecture

Areas under `src/interface/`, `src/runtime/`, `src/platform/`; this map is `docs/architecture.md`.

### The system (`src/runtime/`)

| area | owns | open first |
| --- | --- | --- |
| `sync` | one sync: `command/step.h`, asked through `runtime/log/store.h` | `run.h` |
| `log`, `kind` | rows (`store.h`), kinds | `store.h` |

### Over the system (`src/platform/`)

`os` (files, locks), over the C library.

## Roads

- **sync**: `interface/py/module.cc` → `runtime/sync/run.h`, its steps
  (`command/step.h`), then `runtime/kind/spec.h`: `spec.h` again.
- Not paths: `fn_<name>.cc`, `Python.h`, `logs.db`, `"{prefix}/locks/{asset}.lock"`, `serve`.

```text
`gone/gone.h`
```
"""


def run(tmp_path, files, text=None, map_text=MAP):
    (tmp_path / "README.md").write_text(readme() if text is None else text)
    if map_text is not None:
        (tmp_path / "docs").mkdir(exist_ok=True)
        (tmp_path / "docs" / "architecture.md").write_text(map_text)
    for path, includes in files.items():
        full = tmp_path / "src" / path
        full.parent.mkdir(parents=True, exist_ok=True)
        # An include given as a whole directive is written as it is.
        full.write_text("".join(inc if inc.lstrip().startswith(("#", "%:")) else f"#include {inc}\n"
                                for inc in includes) + "int x;\n")
    done = subprocess.run([sys.executable, SCRIPT, str(tmp_path)], capture_output=True, text=True)
    return done.returncode, done.stdout


def with_file(path, includes):
    files = dict(CLEAN)
    files[path] = includes
    return files


def test_a_tree_that_keeps_the_order_passes(tmp_path):
    assert run(tmp_path, CLEAN) == (0, "")


@pytest.mark.parametrize(
    "files, text, expected",
    [
        # One include against the order, planted in a file of a nested directory: the include is
        # named, not the areas it joins into a cycle.
        (with_file("runtime/kind/origin/dbt.cc", ['"runtime/sync/run.h"']), None,
         ['upward include: src/runtime/kind/origin/dbt.cc:1: #include "runtime/sync/run.h" '
          "climbs from runtime/kind to runtime/sync"]),
        # Two areas that include each other: the later one's include is the upward one.
        (with_file("runtime/log/back.cc", ['"runtime/sync/run.h"']), None,
         ['upward include: src/runtime/log/back.cc:1: #include "runtime/sync/run.h" '
          "climbs from runtime/log to runtime/sync"]),
        (with_file("platform/os/up.cc", ['"interface/py/module.h"']), None,
         ['upward include: src/platform/os/up.cc:1: #include "interface/py/module.h" '
          "climbs from platform/os to interface/py"]),
        (with_file("runtime/serve/loop.cc", ['"runtime/sync/run.h"']), None,
         ["area not in the layer order: runtime/serve"]),
        (with_file("runtime/sync/notify.cc", ['"runtime/notify/slack.h"']), None,
         ['area not in the layer order: runtime/notify, included by '
          'src/runtime/sync/notify.cc:1: #include "runtime/notify/slack.h"']),
        (with_file("helpers.h", ['"platform/os/fd.h"']), None,
         ["file outside every area: src/helpers.h"]),
        (CLEAN, "# project\n\nNo list here.\n", ["no numbered list under a heading 'Layer order'"]),
        (CLEAN, readme(ORDER + ["runtime/log"]), ["listed more than once: runtime/log"]),
        (CLEAN, readme(["runtime/sync", "interface/py"] + ORDER[2:]),
         ["the list must give the interface, runtime, platform areas in turn"]),
    ],
    ids=["planted_upward_include", "two_way_include", "platform_includes_interface",
         "unlisted_area", "include_of_unlisted_area", "file_outside_areas", "no_list",
         "area_listed_twice", "layers_out_of_turn"],
)
def test_a_tree_against_the_order_fails(tmp_path, files, text, expected):
    code, out = run(tmp_path, files, text)
    assert code == 1
    for line in expected:
        assert line in out, out
    assert "cycle" not in out, out


# Every way a platform file can write an include of the module layer's header that the compiler
# follows there.
UPWARD_FORMS = [
    ("angle_brackets", "<interface/py/module.h>", "<interface/py/module.h>"),
    ("relative_quoted", '"../../interface/py/module.h"', '"../../interface/py/module.h"'),
    ("relative_angle_brackets", "<../src/interface/py/module.h>",
     "<../src/interface/py/module.h>"),
    ("spaced_directive", '#  include   "interface/py/module.h"  // the layer\n',
     '"interface/py/module.h"  // the layer'),
    ("digraph", '%:include "interface/py/module.h"\n', '"interface/py/module.h"'),
    ("continued_line", '#include \\\n  "interface/py/module.h"\n', '"interface/py/module.h"'),
    ("include_next", "#include_next <interface/py/module.h>\n", "<interface/py/module.h>"),
]


@pytest.mark.parametrize("include, shown", [c[1:] for c in UPWARD_FORMS],
                         ids=[c[0] for c in UPWARD_FORMS])
def test_every_form_of_an_upward_include_fails(tmp_path, include, shown):
    files = with_file("interface/py/module.h", [])
    files["platform/os/up.cc"] = [include]
    code, out = run(tmp_path, files)
    assert code == 1, out
    assert (f"upward include: src/platform/os/up.cc:1: #include {shown} "
            "climbs from platform/os to interface/py") in out, out


def test_an_include_of_an_unlisted_area_names_its_place(tmp_path):
    # A misspelled area, written twice, has no file: each include is named, the area no further.
    files = with_file("runtime/sync/run.h", ['"runtime/log/store.h"', '"runtime/snyc/step.h"',
                                             '<runtime/snyc/other.h>'])
    # An unlisted area that holds files is named itself, and so is each include of it.
    files["runtime/serve/loop.h"] = ['"platform/os/fd.h"']
    files["runtime/kind/spec.h"] = ['"platform/os/fd.h"', '"../serve/loop.h"']
    code, out = run(tmp_path, files)
    assert code == 1
    assert out.splitlines()[:-1] == [
        "area not in the layer order: runtime/serve",
        "area not in the layer order: runtime/serve, included by src/runtime/kind/spec.h:2: "
        '#include "../serve/loop.h"',
        "area not in the layer order: runtime/snyc, included by src/runtime/sync/run.h:2: "
        '#include "runtime/snyc/step.h"',
        "area not in the layer order: runtime/snyc, included by src/runtime/sync/run.h:3: "
        "#include <runtime/snyc/other.h>",
    ], out


def test_includes_that_stay_in_their_order_or_outside_src_pass(tmp_path):
    files = with_file("runtime/sync/command/step.h", [
        '"../run.h"',  # its own area, written relative to the file
        '"../../log/store.h"',  # an area listed after its own
        "<vector>",  # no file below src/
        '"../../../../outside.h"',  # above src/: no area's
    ])
    files["runtime/log/store.h"] = []
    files["runtime/sync/run.h"] = []
    assert run(tmp_path, files) == (0, "")


def test_an_include_that_cannot_be_followed_fails(tmp_path):
    files = with_file("platform/os/up.cc",
                      ["#define WHERE <interface/py/module.h>\n", "#include WHERE\n"])
    code, out = run(tmp_path, files)
    assert code == 1
    assert "include the check cannot follow: src/platform/os/up.cc:2: #include WHERE" in out, out


def map_problem(text, planted_text, written, looked_up, doc="docs/architecture.md"):
    """The check's line for `written`, planted on the line of `text` that holds `planted_text`."""
    line = next(i for i, content in enumerate(text.split("\n"), 1) if planted_text in content)
    return f"{doc}:{line}: `{written}` names {looked_up}, which does not exist"


@pytest.mark.parametrize(
    "old, new, written, looked_up",
    [
        # A file of a table row is looked up in the row's area ...
        ("| `run.h` |", "| `gone.h` |", "gone.h", "src/runtime/sync/gone.h"),
        # ... even when a file of that name lives in another area.
        ("rows (`store.h`)", "rows (`kind/spec.h`)", "kind/spec.h", "src/runtime/log/kind/spec.h"),
        # The first cell names areas of the layer that the heading names.
        ("| `log`, `kind` |", "| `log`, `notify` |", "notify", "src/runtime/notify"),
        ("(`src/runtime/`)", "(`src/runtimes/`)", "src/runtimes/", "src/runtimes/"),
        ("`runtime/log/store.h`", "`runtime/log/gone.h`", "runtime/log/gone.h",
         "src/runtime/log/gone.h"),
        ("`docs/architecture.md`", "`docs/layout.md`", "docs/layout.md", "docs/layout.md"),
        # In prose a relative path is looked up in the area named last before it, over lines ...
        ("`spec.h` again", "`command/step.h` again", "command/step.h",
         "src/runtime/kind/command/step.h"),
        # ... of the same list item; with none named, below src/.
        ("- Not paths:", "- Then `run.h`; not paths:", "run.h", "src/run.h"),
        # A path ending in '/' names a directory.
        ("`runtime/sync/run.h`", "`runtime/sync/run.h/`", "runtime/sync/run.h/",
         "src/runtime/sync/run.h/"),
        # A bare name in the prose below a layer's heading is an area of that layer.
        ("`os` (files", "`uid` (files", "uid", "src/platform/uid"),
    ],
    ids=["row_file", "row_path_below_its_area", "row_area", "heading_layer", "layer_path",
         "root_path", "prose_path_below_last_area", "prose_path_without_area", "file_as_directory",
         "prose_area_of_a_layer"],
)
def test_a_map_naming_a_missing_path_fails(tmp_path, old, new, written, looked_up):
    assert old in MAP
    map_text = MAP.replace(old, new, 1)
    code, out = run(tmp_path, CLEAN, map_text=map_text)
    assert code == 1
    assert map_problem(map_text, new, written, looked_up) in out, out


def test_a_root_path_anywhere_in_the_readme_is_looked_up(tmp_path):
    text = readme() + "\n## Building\n\nThe formatter's part: `src/gone.cc`; `cache/x` is yours.\n"
    code, out = run(tmp_path, CLEAN, text=text)
    assert code == 1
    assert map_problem(text, "`src/gone.cc`", "src/gone.cc", "src/gone.cc", doc="README.md") in out
    assert "cache/x" not in out, out


def test_the_readme_layout_and_a_missing_map_fail(tmp_path):
    text = readme(ORDER + ["runtime/gone"])
    code, out = run(tmp_path, CLEAN, text=text, map_text=None)
    assert code == 1
    assert map_problem(text, "`runtime/gone`", "runtime/gone", "src/runtime/gone",
                       doc="README.md") in out, out
    assert "docs/architecture.md: the map is missing" in out, out
    # A path outside the README's "Layout" is not the map's.
    assert "runtime/ignored" not in out, out


def test_the_repository_keeps_its_order_and_its_map():
    done = subprocess.run([sys.executable, SCRIPT, ROOT], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "")
