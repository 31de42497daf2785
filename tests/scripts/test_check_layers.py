"""scripts/check-layers.py over small source trees, and over the repository itself."""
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


def run(tmp_path, files, text=None):
    (tmp_path / "README.md").write_text(readme() if text is None else text)
    for path, includes in files.items():
        full = tmp_path / "src" / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text("".join(f"#include {inc}\n" for inc in includes) + "int x;\n")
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
        # One include against the order, planted in a file of a nested directory.
        (with_file("runtime/kind/origin/dbt.cc", ['"runtime/sync/run.h"']), None,
         ["upward include: runtime/kind -> runtime/sync "
          "(runtime/kind/origin/dbt.cc: runtime/sync/run.h)",
          "cycle: runtime/kind, runtime/log, runtime/sync"]),
        # Two areas that include each other: the later one's include is the upward one.
        (with_file("runtime/log/back.cc", ['"runtime/sync/run.h"']), None,
         ["upward include: runtime/log -> runtime/sync", "cycle: runtime/log, runtime/sync"]),
        (with_file("platform/os/up.cc", ['"interface/py/module.h"']), None,
         ["upward include: platform/os -> interface/py"]),
        (with_file("runtime/serve/loop.cc", ['"runtime/sync/run.h"']), None,
         ["area not in the layer order: runtime/serve"]),
        (with_file("runtime/sync/notify.cc", ['"runtime/notify/slack.h"']), None,
         ["area not in the layer order: runtime/notify"]),
        (CLEAN, "# project\n\nNo list here.\n", ["no numbered list under a heading 'Layer order'"]),
        (CLEAN, readme(ORDER + ["runtime/log"]), ["listed more than once: runtime/log"]),
        (CLEAN, readme(["runtime/sync", "interface/py"] + ORDER[2:]),
         ["the list must give the interface, runtime, platform areas in turn"]),
    ],
    ids=["planted_upward_include", "two_way_include", "platform_includes_interface",
         "unlisted_area", "include_of_unlisted_area", "no_list", "area_listed_twice",
         "layers_out_of_turn"],
)
def test_a_tree_against_the_order_fails(tmp_path, files, text, expected):
    code, out = run(tmp_path, files, text)
    assert code == 1
    for line in expected:
        assert line in out, out


def test_the_repository_keeps_its_order():
    done = subprocess.run([sys.executable, SCRIPT, ROOT], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "")
