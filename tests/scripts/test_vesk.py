"""bin/vesk, the program the export's assets run: its two commands on a small project, with the
module found through PYTHONPATH or, as under serve, through the checkout it lives in. The
warehouse is the scripted `duckdb` of tests/fakes; HOME and the working directory are each test's
own."""
import json
import os
import shutil
import sqlite3
import subprocess

import pytest

import _vesk_core

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
VESK = os.path.join(ROOT, "bin", "vesk")
MODULE_DIR = os.path.dirname(os.path.abspath(_vesk_core.__file__))
SCRIPTED_DUCKDB = os.path.join(ROOT, "tests", "fakes", "duckdb-scripted")
USAGE = "usage: vesk export --select TABLE [--dry-run]\n"
WAREHOUSE = ("apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata: {name: warehouse}\n"
             "spec: {type: duckdb, path: warehouse.duckdb}\n")
EXPORT = "export:\n  connection: warehouse\n  dataset: main\n"


@pytest.fixture
def work(tmp_path):
    """A project with its state directory and the DuckDB connection; no export section yet."""
    work = tmp_path / "work"
    (work / ".vesk").mkdir(parents=True)
    (work / "resources").mkdir()
    (work / "resources" / "warehouse.yaml").write_text(WAREHOUSE)
    (work / "vesk.yaml").write_text("veskDir: .vesk\n")
    (tmp_path / "home").mkdir()
    return work


def env_of(work, pythonpath=True, **extra):
    """The environment of a run in `work`: its own HOME and TMPDIR, the scripted `duckdb` first on
    PATH, the module on PYTHONPATH unless told not to, no VESK_ variable."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VESK_", "DUCKDB_SCRIPT_")) and k != "PYTHONPATH"}
    env.update(HOME=str(work.parent / "home"), TMPDIR=str(work.parent),
               PATH=SCRIPTED_DUCKDB + os.pathsep + os.environ["PATH"], NO_COLOR="1")
    if pythonpath:
        env["PYTHONPATH"] = MODULE_DIR
    env.update(extra)
    return env


def vesk(work, *args, program=VESK, **env):
    return subprocess.run([program, *args], cwd=work, env=env_of(work, **env), capture_output=True,
                          text=True, timeout=120)


def add_sync_row(work):
    db = sqlite3.connect(work / ".vesk" / "logs.db")
    with db:
        db.execute("INSERT INTO sync_logs VALUES ('x1', 'run', 'orders', 'sync', "
                   "'2024-03-05T10:00:02Z', '2024-03-05T10:00:03Z', 0, NULL, NULL, '2024-03-05')")
    db.close()


USAGE_ERRORS = [
    ("nothing", []),
    ("no_table", ["export", "--select"]),
    ("no_select", ["export", "sync_logs"]),
    ("select_joined", ["export", "--select=sync_logs"]),
    ("dry_run_first", ["export", "--dry-run", "--select", "sync_logs"]),
    ("other_flag", ["export", "--select", "sync_logs", "--dry"]),
    ("extra_argument", ["export", "--select", "sync_logs", "--dry-run", "x"]),
    ("other_command", ["status", "--select", "sync_logs"]),
]


@pytest.mark.parametrize("args", [row[1] for row in USAGE_ERRORS],
                         ids=[row[0] for row in USAGE_ERRORS])
def test_anything_but_the_two_commands_is_a_usage_error(work, args):
    run = vesk(work, *args)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", USAGE)
    assert not (work / ".vesk" / "logs.db").exists()


def test_dry_run_prints_the_count_the_export_check_reads(work):
    run = vesk(work, "export", "--select", "sync_logs", "--dry-run")
    assert (run.returncode, run.stdout, run.stderr) == (
        0, '[{"table":"sync_logs","count":0,"file_count":0}]\n', "")
    add_sync_row(work)
    run = vesk(work, "export", "--select", "sync_logs", "--dry-run")
    assert (run.returncode, json.loads(run.stdout)) == (
        0, [{"table": "sync_logs", "count": 1, "file_count": 0}])


def test_export_sends_the_table_and_fails_when_the_table_fails(work):
    (work / "vesk.yaml").write_text("veskDir: .vesk\n" + EXPORT)
    vesk(work, "export", "--select", "sync_logs", "--dry-run")  # creates logs.db
    add_sync_row(work)

    # The warehouse refuses the load: the table is not sent, and vesk says so by its status.
    run = vesk(work, "export", "--select", "sync_logs", DUCKDB_SCRIPT_FAIL_IF="_staging_")
    assert run.returncode == 1, run.stderr
    assert run.stdout == '[{"table":"sync_logs","rows_exported":-1}]\n'
    assert "scripted failure" in run.stderr  # the module's warning, with the warehouse's reason
    assert run.stderr.endswith("vesk: export of sync_logs failed\n"), run.stderr
    run = vesk(work, "export", "--select", "sync_logs", "--dry-run")
    assert json.loads(run.stdout)[0]["count"] == 1

    run = vesk(work, "export", "--select", "sync_logs")
    assert (run.returncode, run.stdout, run.stderr) == (
        0, '[{"table":"sync_logs","rows_exported":1}]\n', "")
    run = vesk(work, "export", "--select", "sync_logs", "--dry-run")
    assert json.loads(run.stdout)[0]["count"] == 0


ERRORS = [
    # (id, project file, arguments, stderr)
    ("unknown_table_dry_run", "veskDir: .vesk\n", ["export", "--select", "syncs", "--dry-run"],
     "vesk: unknown table: syncs\n"),
    ("unknown_table", "veskDir: .vesk\n" + EXPORT, ["export", "--select", "syncs"],
     "vesk: unknown table: syncs\n"),
    ("no_export_section", "veskDir: .vesk\n", ["export", "--select", "sync_logs"],
     "vesk: I/O error: export not configured in vesk.yaml\n"),
    ("no_state_directory", "veskDir: elsewhere\n", ["export", "--select", "sync_logs",
                                                    "--dry-run"], None),
]


@pytest.mark.parametrize("project,args,stderr", [row[1:] for row in ERRORS],
                         ids=[row[0] for row in ERRORS])
def test_an_error_of_the_module_is_exit_1_with_its_text(work, project, args, stderr):
    (work / "vesk.yaml").write_text(project)
    run = vesk(work, *args)
    assert (run.returncode, run.stdout) == (1, ""), run.stderr
    if stderr is None:
        assert run.stderr.startswith("vesk: log error: "), run.stderr
    else:
        assert run.stderr == stderr


def test_without_pythonpath_the_module_of_the_checkout_is_used(work, tmp_path):
    # As under serve, which hands its commands no PYTHONPATH: PATH holds a link to bin/vesk of a
    # checkout whose build holds the module.
    checkout = tmp_path / "checkout"
    (checkout / "bin").mkdir(parents=True)
    shutil.copy2(VESK, checkout / "bin" / "vesk")
    (checkout / "build" / "relwithdebinfo").mkdir(parents=True)
    (checkout / "build" / "relwithdebinfo" / "python").symlink_to(MODULE_DIR)
    on_path = tmp_path / "on-path"
    on_path.mkdir()
    (on_path / "vesk").symlink_to(checkout / "bin" / "vesk")
    run = vesk(work, "export", "--select", "sync_logs", "--dry-run", program=on_path / "vesk",
               pythonpath=False)
    assert (run.returncode, run.stdout, run.stderr) == (
        0, '[{"table":"sync_logs","count":0,"file_count":0}]\n', "")

    # Without that build, it says how to make the module importable.
    (checkout / "build" / "relwithdebinfo" / "python").unlink()
    run = vesk(work, "export", "--select", "sync_logs", "--dry-run", program=on_path / "vesk",
               pythonpath=False)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == (
        "vesk: cannot import _vesk_core (No module named '_vesk_core'); build it with `make` in "
        f"{checkout}, or set PYTHONPATH to the directory that holds _vesk_core.abi3.so (the "
        "build's python/)\n")
