"""The aggregates of settings and limits that have no defaults of their own: braces that leave one
of their values out do not compile, where a plain number would be zero without a word.

Each aggregate is compiled, with the flags of the build, in its complete form (which must compile)
and once with each of its values left out and with empty braces (each of which must fail, at its
own line)."""
import json
import os
import re
import shlex
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VESK_BINARY_DIR", os.path.join(ROOT, "build", "relwithdebinfo"))

HOUR = "vesk::runtime::duration::Duration::from_secs(3600)"
LOCK = "{.ttl_secs = 60u, .retry_interval_secs = 900u, .max_attempts = 3u}"
TTL = "vesk::runtime::storage::lock::LockTtl(60)"

# (header, type, the values that must be named, in the order of their declaration)
AGGREGATES = [
    ("runtime/serve/reconciler/lock_settings.h", "vesk::runtime::serve::reconciler::LockSettings",
     [("ttl_secs", "60u"), ("retry_interval_secs", "900u"), ("max_attempts", "3u")]),
    ("runtime/sync/take_sync_lock.h", "vesk::runtime::sync::SyncLockPlan",
     [("ttl", TTL), ("max_attempts", "1u"), ("retry_interval_secs", "0u")]),
    ("runtime/storage/lock/build_sync_lock.h", "vesk::runtime::storage::lock::ProjectSyncLock",
     [("ttl", TTL)]),
    ("runtime/serve/controller/run_controller.h",
     "vesk::runtime::serve::controller::ControllerSettings",
     [("max_evaluate_concurrency", "std::nullopt"), ("max_sync_concurrency", "4u"),
      ("default_timeout", HOUR), ("lock_settings", LOCK)]),
    ("runtime/serve/controller/controller_steps.h",
     "vesk::runtime::serve::controller::EvaluateSpawning",
     [("max_concurrency", "std::nullopt"), ("default_timeout", HOUR)]),
    ("runtime/serve/controller/controller_steps.h", "vesk::runtime::serve::controller::SyncSpawning",
     [("max_concurrency", "2u"), ("default_timeout", HOUR), ("lock_settings", LOCK)]),
    ("runtime/serve/reconciler/sync_task.h", "vesk::runtime::serve::reconciler::SyncTaskInputs",
     [("default_timeout", HOUR), ("lock_settings", LOCK)]),
    ("runtime/serve/reconciler/evaluate_task.h",
     "vesk::runtime::serve::reconciler::EvaluateTaskInputs", [("default_timeout", HOUR)]),
    ("runtime/sync/run_sync_workflow.h", "vesk::runtime::sync::SyncWorkflowInputs",
     [("default_timeout", HOUR)]),
    ("interface/sync/sync_from_compiled.h", "vesk::interface::sync::SyncFromCompiledInputs",
     [("default_timeout", HOUR)]),
    ("interface/inspect/list_inspections.h", "vesk::interface::inspect::Backfill",
     [("default_timeout", HOUR)]),
]


def short(type_name):
    return type_name.rsplit("::", 1)[1]


def braces(type_name, fields):
    return type_name + "{" + ", ".join(f".{name} = {value}" for name, value in fields) + "}"


# Each case that must not compile: (id, type, initializer).
LEFT_OUT = [(f"{short(t)}_without_{name}", t, braces(t, [f for f in fields if f[0] != name]))
            for _, t, fields in AGGREGATES for name, _ in fields]
LEFT_OUT += [(f"{short(t)}_empty", t, t + "{}") for _, t, _ in AGGREGATES]


def compiler():
    """The compiler and the flags the build compiles the core's files with, less the output, the
    precompiled header and the file: from the build's compile database."""
    database = os.path.join(BUILD, "compile_commands.json")
    if not os.path.isfile(database):
        pytest.skip(f"no compile database in {BUILD}: configure the build first")
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    entry = next(e for e in entries if "/vesk_core_lib.dir/" in e["command"])
    words = shlex.split(entry["command"])
    kept, skip = [words[0]], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-include", "-MT", "-MF"):
            skip = True
        elif word.startswith(("-D", "-I", "-std=", "-W", "-isystem")) and word != "-Winvalid-pch":
            kept.append(word)
    return kept + ["-fsyntax-only", "-x", "c++"]


def compile_cases(tmp_path, name, initializers):
    """Compiles one file holding each initializer on a line of its own; the compiler's exit code,
    its messages, and the line of each initializer."""
    headers = sorted({header for header, _, _ in AGGREGATES})
    lines = [f'#include "{header}"' for header in headers] + ["#include <optional>", ""]
    at = []
    for i, initializer in enumerate(initializers):
        lines.append(f"[[maybe_unused]] static void case_{i}() {{ [[maybe_unused]] auto value = "
                     f"{initializer}; }}")
        at.append(len(lines))
    source = tmp_path / f"{name}.cc"
    source.write_text("\n".join(lines) + "\n")
    done = subprocess.run(compiler() + [str(source)], capture_output=True, text=True, cwd=BUILD)
    return done.returncode, done.stderr, at


@pytest.fixture(scope="module")
def left_out(tmp_path_factory):
    """The lines with an error in the file of every case that must not compile, and each case's
    line."""
    code, messages, at = compile_cases(tmp_path_factory.mktemp("left_out"), "left_out",
                                       [initializer for _, _, initializer in LEFT_OUT])
    assert code != 0, messages
    failed = {int(m) for m in re.findall(r"left_out\.cc:(\d+):\d+: error:", messages)}
    return failed, dict(zip((case for case, _, _ in LEFT_OUT), at)), messages


def test_every_aggregate_compiles_with_every_value_named(tmp_path):
    code, messages, _ = compile_cases(tmp_path, "complete",
                                      [braces(t, fields) for _, t, fields in AGGREGATES])
    assert code == 0, messages


@pytest.mark.parametrize("case", [case for case, _, _ in LEFT_OUT])
def test_a_value_left_out_does_not_compile(left_out, case):
    failed, line_of, messages = left_out
    assert line_of[case] in failed, messages
