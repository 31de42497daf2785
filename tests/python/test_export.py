"""The export of the log tables through the module: export_dry_run, export_logs and try_export.
The warehouse is the scripted `duckdb` (tests/fakes/duckdb-scripted), which records each run and
keeps a copy of each file it loads, or the program on the real engine (tests/fakes/duckdb). HOME,
the current directory and TMPDIR are each test's own; the state directory is ".vesk" in the
current directory. Log events are read from a fresh interpreter, since the log output is
installed once per process."""
import json
import os
import pathlib
import re
import shlex
import sqlite3
import subprocess
import sys
import textwrap
import time
import urllib.parse
import uuid

import pytest

import _vesk_core as m
from bucket_stand_ins import STORES
from vesk_project import doc, fresh_home_and_cwd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from https_stand_in import HttpsStandIn  # noqa: E402

FAKES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "fakes"))
WAREHOUSE = doc("Connection", "warehouse", {"type": "duckdb", "path": "warehouse.duckdb"})
TABLES = ["evaluate_logs", "sync_logs", "sync_evaluations"]


@pytest.fixture
def work(tmp_path, monkeypatch):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    return work


class Scripted:
    """The scripted program first on PATH: records its runs, keeps each loaded file in "kept"."""

    def __init__(self, root, monkeypatch):
        self.monkeypatch = monkeypatch
        self.argv = root / "argv"
        self.kept = root / "kept"
        self.kept.mkdir()
        monkeypatch.setenv("PATH", os.path.join(FAKES, "duckdb-scripted") + os.pathsep
                           + os.environ["PATH"])
        monkeypatch.setenv("DUCKDB_SCRIPT_ARGV", str(self.argv))
        monkeypatch.setenv("DUCKDB_SCRIPT_KEEP", str(self.kept))

    def fail_if(self, text):
        """Every later run whose SQL holds `text` fails; None: none does."""
        if text is None:
            self.monkeypatch.delenv("DUCKDB_SCRIPT_FAIL_IF", raising=False)
        else:
            self.monkeypatch.setenv("DUCKDB_SCRIPT_FAIL_IF", text)

    def sql(self):
        """The SQL of every run so far, in order."""
        if not self.argv.exists():
            return []
        fields = self.argv.read_bytes().decode().split("\0")[:-1]
        runs = []
        while fields:
            count = int(fields.pop(0))
            assert fields[0] == "warehouse.duckdb"
            runs.append(fields[1])
            del fields[:count]
        return runs

    def loaded(self):
        """The files loaded so far, as lists of JSON objects, in order."""
        files = sorted(self.kept.iterdir(), key=lambda p: int(p.stem))
        return [[json.loads(line) for line in f.read_text().splitlines()] for f in files]


@pytest.fixture
def scripted(tmp_path, monkeypatch, work):
    root = tmp_path / "script"
    root.mkdir()
    return Scripted(root, monkeypatch)


@pytest.fixture
def real_duckdb(monkeypatch, work):
    """The program on the real engine first on PATH; returns a function that runs a query on the
    warehouse and answers its rows."""
    monkeypatch.setenv("PATH", os.path.join(FAKES, "duckdb") + os.pathsep + os.environ["PATH"])

    def run(text):
        out = subprocess.run(["duckdb", "warehouse.duckdb", text, "-json"], check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out) if out.strip() else []
    return run


def project(root, export="  connection: warehouse\n  dataset: main\n", extra="",
            state=".vesk", resources="resources"):
    """vesk.yaml in `root` with an export section (None: without), the state directory and the
    resources directory holding the DuckDB connection "warehouse"."""
    text = f"veskDir: {state}\n" + extra
    if export is not None:
        text += "export:\n" + export
    root.mkdir(parents=True, exist_ok=True)
    (root / "vesk.yaml").write_text(text, encoding="utf-8")
    (root / resources).mkdir(parents=True, exist_ok=True)
    (root / resources / "warehouse.yaml").write_text(WAREHOUSE, encoding="utf-8")
    (root / state).mkdir(parents=True, exist_ok=True)


def seed(work, evaluations=(), syncs=(), links=()):
    """Rows in .vesk/logs.db, which the module creates: evaluation ids, (execution id, stage,
    stdout, stderr, exit code) and (execution id, evaluation id) pairs."""
    m.export_dry_run()
    db = sqlite3.connect(work / ".vesk" / "logs.db")
    with db:
        for evaluation in evaluations:
            db.execute("INSERT INTO evaluate_logs VALUES (?, 'fresh', 'orders', 'SQL', "
                       "'2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 'Ready', '', "
                       "'2024-03-05')", (evaluation,))
        for execution, stage, out, err, code in syncs:
            db.execute("INSERT INTO sync_logs VALUES (?, ?, 'orders', 'sync', "
                       "'2024-03-05T10:00:02Z', '2024-03-05T10:00:03Z', ?, ?, ?, '2024-03-05')",
                       (execution, stage, code, out, err))
        for pair in links:
            db.execute("INSERT INTO sync_evaluations VALUES (?, ?)", pair)
    db.close()


def seed_one_of_each(work):
    seed(work, evaluations=["e1", "e2"], syncs=[("x1", "run", None, None, 0)],
         links=[("x1", "e2")])


def counts(answer):
    return [(r["table"], r["rows_exported"]) for r in json.loads(answer)]


def watermarks(work):
    directory = work / ".vesk" / "watermarks"
    if not directory.exists():
        return {}
    return {p.name: p.read_text() for p in sorted(directory.iterdir())}


def start_child(work, code):
    """A fresh interpreter running `code` in `work` with the info level on."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(m.__file__))
    env["NO_COLOR"] = "1"
    code = "import _vesk_core as m\nm.set_log_level('info')\n" + textwrap.dedent(code)
    return subprocess.Popen([sys.executable, "-c", code], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish_child(child):
    """Waits for a child of start_child to end well; answers its standard output and (level,
    message and fields) of each log line."""
    try:
        out, err = child.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        raise
    assert child.returncode == 0, err
    events = []
    for line in err.splitlines():
        found = re.match(r"^\S+Z +([A-Z]+) (.*)$", line)
        if found:
            events.append((found.group(1), found.group(2)))
        elif events:  # a field value that holds a line break
            events[-1] = (events[-1][0], events[-1][1] + "\n" + line)
    return out, events


def run_child(work, code):
    """Runs `code` as start_child does; answers the log events (finish_child)."""
    return finish_child(start_child(work, code))[1]


# --- export_dry_run ------------------------------------------------------------------------


def test_dry_run_counts_pending_rows_without_an_export_section(work):
    project(work, export=None)
    assert json.loads(m.export_dry_run()) == [
        {"table": "evaluate_logs", "count": 0},
        {"table": "sync_logs", "count": 0, "file_count": 0},
        {"table": "sync_evaluations", "count": 0}]
    tables = sqlite3.connect(work / ".vesk" / "logs.db").execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").fetchall()
    assert tables == [("evaluate_logs",), ("sync_evaluations",), ("sync_logs",)]

    seed(work, syncs=[("x1", "run", "/s/x1.stdout", "/s/x1.stderr", 0),
                      ("x2", "lock_retry_1", None, None, None)])
    assert m.export_dry_run("sync_logs") == '[{"table":"sync_logs","count":2,"file_count":1}]'


DRY_RUN_ERRORS = [
    ("unknown_table", "veskDir: .vesk\n", True, "syncs", "unknown table: syncs"),
    ("state_directory_missing", "veskDir: absent\n", False, None,
     "log error: sqlite error: unable to open database file"),
    ("project_file_unreadable", "veskDir: [\n", True, None, "yaml parse error: "),
]


@pytest.mark.parametrize("text,state,select,error", [e[1:] for e in DRY_RUN_ERRORS],
                         ids=[e[0] for e in DRY_RUN_ERRORS])
def test_dry_run_errors(work, text, state, select, error):
    (work / "vesk.yaml").write_text(text, encoding="utf-8")
    if state:
        (work / ".vesk").mkdir()
    with pytest.raises(RuntimeError) as raised:
        m.export_dry_run(select)
    assert raised.value.args[0].startswith(error), raised.value.args[0]
    # An unknown table is refused before the log database is opened.
    assert not (work / ".vesk" / "logs.db").exists()


# --- export_logs -----------------------------------------------------------------------------


def test_export_loads_and_merges_each_table_then_sends_nothing(work, scripted):
    project(work)
    seed_one_of_each(work)
    assert counts(m.export_logs()) == [("evaluate_logs", 2), ("sync_logs", 1),
                                       ("sync_evaluations", 1)]
    runs = scripted.sql()
    assert len(runs) == 6
    tmp = os.environ["TMPDIR"]
    for table, (load, merge) in zip(TABLES, zip(runs[::2], runs[1::2])):
        assert re.fullmatch(
            f'CREATE OR REPLACE TABLE "main"."_staging_{table}" AS SELECT \\* FROM '
            f"read_json_auto\\('{re.escape(tmp)}/vesk-export-{table}-\\w{{6}}\\.jsonl'\\)", load)
        assert merge.startswith(f'INSERT INTO "main"."{table}" BY NAME SELECT * FROM '
                                f'"main"."_staging_{table}" AS S WHERE NOT EXISTS ')
    assert runs[3].endswith('WHERE T."execution_id" = S."execution_id" AND T."stage" = '
                            'S."stage")')
    loaded = scripted.loaded()
    assert [[row["evaluation_id"] for row in loaded[0]], loaded[2]] == [
        ["e1", "e2"], [{"evaluation_id": "e2", "execution_id": "x1"}]]
    # Private files, each removed once its table was done.
    assert all(p.stat().st_mode & 0o777 == 0o600 for p in scripted.kept.iterdir())
    assert os.listdir(tmp) == []
    assert watermarks(work) == {"evaluate_logs.json": '{"last_rowid":2}',
                                "sync_evaluations.json": '{"last_rowid":1}',
                                "sync_logs.json": '{"last_rowid":1}'}

    assert counts(m.export_logs()) == [(t, 0) for t in TABLES]
    assert len(scripted.sql()) == 6
    assert json.loads(m.export_dry_run())[0] == {"table": "evaluate_logs", "count": 0}


def test_values_of_every_storage_class(work, scripted):
    project(work)
    m.export_dry_run()
    db = sqlite3.connect(work / ".vesk" / "logs.db")
    with db:
        db.execute("INSERT INTO sync_logs VALUES ('x1', 'run', 'orders', 'sync', 't', 't', 2.5, "
                   "?, NULL, 'd')", (b"\x00\xffbytes",))
        db.execute("INSERT INTO sync_logs VALUES ('x2', 'run', 'orders', 'sync', 't', 't', ?, "
                   "NULL, NULL, 'd')", (float("inf"),))
    db.close()
    assert counts(m.export_logs("sync_logs")) == [("sync_logs", 2)]
    assert [(r["exit_code"], r["stdout_path"]) for r in scripted.loaded()[0]] == [
        (2.5, "AP9ieXRlcw=="), (None, None)]


def test_dataset_is_quoted_as_the_load_quotes_it(work, scripted):
    project(work, export="  connection: warehouse\n  dataset: 'my\"logs'\n")
    seed(work, links=[("x1", "e1")])
    assert counts(m.export_logs("sync_evaluations")) == [("sync_evaluations", 1)]
    load, merge = scripted.sql()
    assert load.startswith('CREATE OR REPLACE TABLE "my""logs"."_staging_sync_evaluations" AS ')
    assert merge.startswith('INSERT INTO "my""logs"."sync_evaluations" BY NAME SELECT * FROM '
                            '"my""logs"."_staging_sync_evaluations" AS S ')


@pytest.mark.parametrize("failing", ["read_json_auto", "BY NAME"], ids=["load", "merge"])
def test_failed_table_keeps_its_watermark_and_is_sent_again(work, scripted, failing):
    project(work)
    seed_one_of_each(work)
    scripted.fail_if(failing)
    assert counts(m.export_logs()) == [(t, -1) for t in TABLES]
    assert watermarks(work) == {}
    assert os.listdir(os.environ["TMPDIR"]) == []

    scripted.fail_if(None)
    assert counts(m.export_logs()) == [("evaluate_logs", 2), ("sync_logs", 1),
                                       ("sync_evaluations", 1)]


def test_failed_table_is_logged_and_the_others_go_on(work, scripted):
    project(work)
    seed_one_of_each(work)
    (work / ".vesk" / "watermarks").mkdir()
    (work / ".vesk" / "watermarks" / "evaluate_logs.json").write_text("{")
    scripted.fail_if('"main"."sync_evaluations" BY NAME')
    events = run_child(work, "m.export_logs()")
    assert events == [
        ("WARN", "failed to export table=evaluate_logs e=JSON error: syntax error while parsing "
                 "object key - unexpected end of input; expected string literal at line 1 "
                 "column 1"),
        ("WARN", "failed to export table=sync_evaluations e=connection error: query failed: "
                 "Error: scripted failure\n"),
    ]
    assert watermarks(work) == {"evaluate_logs.json": "{", "sync_logs.json": '{"last_rowid":1}'}


BACKENDS = [
    ("local", "backend:\n  type: local\n"),
    ("s3_without_region", "backend:\n  type: s3\n  bucket: state\n"),
    ("unknown_type", "backend:\n  type: azure\n  bucket: state\n"),
]


@pytest.mark.parametrize("backend", [b[1] for b in BACKENDS], ids=[b[0] for b in BACKENDS])
def test_unusable_bucket_keeps_local_paths(work, scripted, backend):
    project(work, extra=backend)
    out = work / "run.stdout"
    out.write_text("built\n")
    seed(work, syncs=[("x1", "run", str(out), str(work / "run.stderr"), 0)])
    assert counts(m.export_logs("sync_logs")) == [("sync_logs", 1)]
    row = scripted.loaded()[0][0]
    assert (row["stdout_path"], row["stderr_path"]) == (str(out), str(work / "run.stderr"))


def test_bucket_receives_the_stage_files(work, scripted, tmp_path, monkeypatch):
    store = STORES["s3"](str(tmp_path)).start()
    try:
        store.configure(monkeypatch)
        project(work, extra=store.backend("team"))
        out = work / "run.stdout"
        out.write_text("built\n")
        seed(work, syncs=[("x1", "run", str(out), str(work / "gone.stderr"), 0)])
        assert counts(m.export_logs("sync_logs")) == [("sync_logs", 1)]
        key = "team/logs/" + str(out).lstrip("/")
        assert store.get(key) == b"built\n"
        row = scripted.loaded()[0][0]
        assert (row["stdout_path"], row["stderr_path"]) == (key, str(work / "gone.stderr"))
    finally:
        store.stop()


EXPORT_ERRORS = [
    # The missing section is reported before the table name is looked at.
    ("not_configured", {"export": None}, "syncs", "I/O error: export not configured in vesk.yaml"),
    ("unknown_table", {}, "syncs", "unknown table: syncs"),
    ("state_directory_missing", {"state": "absent"}, None,
     "log error: sqlite error: unable to open database file"),
    ("unknown_connection", {"export": "  connection: nowhere\n  dataset: main\n"}, None,
     "I/O error: unresolved reference: Connection 'nowhere' not found"),
    ("dataset_missing", {"export": "  connection: warehouse\n"}, None,
     "yaml parse error: "),
]


@pytest.mark.parametrize("layout,select,error", [e[1:] for e in EXPORT_ERRORS],
                         ids=[e[0] for e in EXPORT_ERRORS])
def test_export_logs_errors(work, scripted, layout, select, error):
    project(work, **layout)
    if layout.get("state") == "absent":
        (work / "absent").rmdir()
    with pytest.raises(RuntimeError) as raised:
        m.export_logs(select)
    assert raised.value.args[0].startswith(error), raised.value.args[0]
    assert scripted.sql() == []


def test_resources_dir_names_where_the_connection_is(work, scripted):
    project(work, resources="conf/resources")
    seed(work, links=[("x1", "e1")])
    with pytest.raises(RuntimeError) as raised:
        m.export_logs()
    assert raised.value.args == ("I/O error: failed to read assets directory: assets directory "
                                 "not found: resources",)
    assert counts(m.export_logs(resources_dir="conf/resources")) == [
        ("evaluate_logs", 0), ("sync_logs", 0), ("sync_evaluations", 1)]


def test_new_log_database_sends_its_rows_again_from_the_start(work, scripted):
    project(work)
    seed(work, evaluations=["e1", "e2", "e3"])
    assert counts(m.export_logs("evaluate_logs")) == [("evaluate_logs", 3)]
    (work / ".vesk" / "logs.db").unlink()
    # Row ids of the new database start at 1 again; its first opening dropped the watermarks.
    seed(work, evaluations=["e4"])
    assert watermarks(work) == {}
    assert counts(m.export_logs("evaluate_logs")) == [("evaluate_logs", 1)]
    assert [r["evaluation_id"] for r in scripted.loaded()[-1]] == ["e4"]


# --- try_export ------------------------------------------------------------------------------

HOURLY = "  connection: warehouse\n  dataset: main\n  interval: 1h\n"


def test_try_export_exports_once_per_interval(work, scripted):
    project(work, export=HOURLY)
    seed_one_of_each(work)
    assert m.try_export() is None
    assert len(scripted.sql()) == 6
    marker = work / ".vesk" / "watermarks" / "_last_export_time"
    assert abs(float(marker.read_text()) - time.time()) < 600

    seed(work, evaluations=["e3"])
    assert m.try_export() is None
    assert len(scripted.sql()) == 6
    # export_logs neither consults nor moves the marker.
    before = marker.read_text()
    assert counts(m.export_logs("evaluate_logs")) == [("evaluate_logs", 1)]
    assert marker.read_text() == before

    marker.write_text(str(time.time() - 3601))
    seed(work, evaluations=["e4"])
    assert m.try_export() is None
    assert [r["evaluation_id"] for r in scripted.loaded()[-1]] == ["e4"]
    assert len(scripted.sql()) == 10


SILENT = [
    ("project_file_unreadable", "veskDir: [\n"),
    ("no_export_section", "veskDir: .vesk\n"),
    ("interval_not_passed", "veskDir: .vesk\nexport:\n" + HOURLY),
]


@pytest.mark.parametrize("text", [s[1] for s in SILENT], ids=[s[0] for s in SILENT])
def test_try_export_silent_paths(work, scripted, text):
    project(work)
    (work / ".vesk" / "watermarks").mkdir()
    (work / ".vesk" / "watermarks" / "_last_export_time").write_text(str(time.time()))
    (work / "vesk.yaml").write_text(text, encoding="utf-8")
    assert run_child(work, "assert m.try_export() is None") == []
    assert scripted.sql() == []
    assert not (work / ".vesk" / "logs.db").exists()


def test_try_export_warnings_and_events(work, scripted):
    project(work, export="  connection: nowhere\n  dataset: main\n", state="absent")
    (work / "absent").rmdir()
    events = run_child(work, """
        m.try_export()
        import os
        os.mkdir("absent")
        m.try_export()
        """)
    assert [level for level, _ in events] == ["WARN", "WARN"]
    assert events[0][1].startswith("export: failed to open log store e=sqlite error: unable to "
                                   "open database file")
    assert events[1][1] == ("export: failed to resolve connection e=I/O error: unresolved "
                            "reference: Connection 'nowhere' not found")
    assert not (work / "absent" / "watermarks").exists()

    project(work)
    seed_one_of_each(work)
    scripted.fail_if('"main"."sync_logs" BY NAME')
    events = run_child(work, "m.try_export()")
    assert events == [
        ("WARN", "failed to export table=sync_logs e=connection error: query failed: Error: "
                 "scripted failure\n"),
        ("INFO", "export complete table=evaluate_logs rows=2"),
        ("INFO", "export complete table=sync_evaluations rows=1"),
    ]
    assert (work / ".vesk" / "watermarks" / "_last_export_time").exists()


def test_try_export_marker_written_when_every_table_fails(work, scripted):
    project(work, export=HOURLY)
    seed_one_of_each(work)
    scripted.fail_if("read_json_auto")
    assert m.try_export() is None
    assert list(watermarks(work)) == ["_last_export_time"]
    scripted.fail_if(None)
    assert m.try_export() is None  # the full interval has not passed
    assert len(scripted.sql()) == 3


def test_try_export_marker_that_cannot_be_written(work, scripted):
    project(work, export=HOURLY)
    (work / ".vesk" / "watermarks" / "_last_export_time").mkdir(parents=True)
    events = run_child(work, "m.try_export()")
    assert [level for level, _ in events] == ["INFO"] * 3 + ["WARN"]
    assert events[3][1] == "export: failed to update marker e=I/O error: Is a directory (os error 21)"


def test_try_export_reads_the_project_dir_but_resources_of_the_current_directory(work, scripted):
    project(work, export=None)  # ./vesk.yaml has no export section; ./resources the connection
    (work / "other").mkdir()
    (work / "other" / "vesk.yaml").write_text(
        f"veskDir: {work / 'state'}\nexport:\n  connection: warehouse\n  dataset: main\n",
        encoding="utf-8")
    (work / "state").mkdir()
    assert m.try_export(project_dir="other") is None
    # Nothing to send yet; the marker shows that the connection was found.
    assert (work / "state" / "logs.db").exists()
    assert (work / "state" / "watermarks" / "_last_export_time").exists()
    assert not (work / ".vesk" / "logs.db").exists()
    assert scripted.sql() == []


# --- Ctrl-C ---------------------------------------------------------------------------------
# Google's token endpoint, BigQuery and a GCS bucket are served by the HTTPS stand-in under their
# own host names, reached through the local proxy, each request held as long as a test wants; the
# interrupt comes from another process once the held request has arrived (a call into the module
# keeps the interpreter lock while it waits).

ADC = ".config/gcloud/application_default_credentials.json"
TOKEN = {"/token": {"body": json.dumps({"access_token": "ya29.token", "expires_in": 3599})}}
LOAD = "/upload/bigquery/v2/projects/proj/jobs?uploadType=multipart"
BUCKET_HOST = "storage.stand-in.test"
# The calls that take Ctrl-C, run in a child interpreter so that their log can be read; the child
# prints when the call returned, once KeyboardInterrupt has risen. try_export also logs
# "export complete" for each table it sent.
EXPORTS = [pytest.param("m.export_logs()", id="export_logs"),
           pytest.param("m.try_export()", id="try_export")]
STOPPED = "export stopped before it finished sent={} cut_short={}"


def start_interrupted(work, call):
    """A child of start_child running `call` (Python text), which Ctrl-C is to end."""
    return start_child(work, f"""
        import time
        try:
            {call}
        except KeyboardInterrupt:
            print(time.time())
        """)


def finish_interrupted(child):
    """finish_child of a child of start_interrupted; answers when the call returned and the log
    events."""
    out, events = finish_child(child)
    assert out, "the call ended without KeyboardInterrupt"
    return float(out), events


def completed(call, **rows):
    """The "export complete" events of `call` for the tables sent, `rows` per table."""
    if call != "m.try_export()":
        return []
    return [("INFO", f"export complete table={t} rows={n}") for t, n in rows.items()]


@pytest.fixture
def stand_in(tmp_path, monkeypatch, work):
    # Credentials of this test alone: the module keeps tokens for the process, by credentials.
    credentials = pathlib.Path(os.environ["HOME"]) / ADC
    credentials.parent.mkdir(parents=True, exist_ok=True)
    credentials.write_text(json.dumps(
        {"type": "authorized_user", "client_id": "c", "client_secret": "s",
         "refresh_token": "1//" + uuid.uuid4().hex}), encoding="utf-8")
    server = HttpsStandIn(tmp_path / "stand-in",
                          ["oauth2.googleapis.com", "bigquery.googleapis.com", BUCKET_HOST])
    server.use(monkeypatch)
    yield server
    server.close()


def held(tmp_path):
    """An answer held until the test ends (the stand-in gives up after a minute)."""
    return {"hold_until": str(tmp_path / "never"), "body": "{}"}


@pytest.mark.parametrize("call", EXPORTS)
def test_ctrl_c_ends_an_export_the_warehouse_does_not_answer(work, stand_in, tmp_path, call):
    project(work, export=HOURLY)
    (work / "resources" / "warehouse.yaml").write_text(doc(
        "Connection", "warehouse", {"type": "bigquery", "project": "proj", "dataset": "shop"}))
    seed_one_of_each(work)
    stand_in.answer({**TOKEN, LOAD: held(tmp_path)})
    child = start_interrupted(work, call)
    with stand_in.interrupt_on_request("POST", LOAD, pid=child.pid) as interrupter:
        returned, events = finish_interrupted(child)
    # The load's request has 2 seconds for an answer naming its job, then the call ends; without
    # Ctrl-C it would wait for the held answer.
    assert returned - interrupter.interrupted_at() < 15
    # The first table's load was the last request: no other table was started.
    assert [r["path"] for r in stand_in.take_requests() if r["path"] != "/token"] == [LOAD]
    # Nothing was sent, so nothing moved, the marker included: the next try_export tries again.
    assert watermarks(work) == {}
    # The stop is said once, in place of the load's failure.
    assert events == [("WARN", STOPPED.format("", "evaluate_logs"))]


@pytest.mark.parametrize("call", EXPORTS)
def test_ctrl_c_before_the_export_reaches_the_warehouse_starts_nothing(work, stand_in, tmp_path,
                                                                       call):
    # The project file is a FIFO: once the call's work has opened it, a child sends Ctrl-C and
    # writes the file a second later, so the call hears the Ctrl-C while its work still waits to
    # read the file. The export must then start nothing; without that it would wait for the held
    # load's answer.
    project(work, export=HOURLY)
    (work / "resources" / "warehouse.yaml").write_text(doc(
        "Connection", "warehouse", {"type": "bigquery", "project": "proj", "dataset": "shop"}))
    seed_one_of_each(work)
    stand_in.answer({**TOKEN, LOAD: held(tmp_path)})
    config = work / "vesk.yaml"
    text = tmp_path / "vesk.yaml"
    text.write_text(config.read_text(encoding="utf-8"), encoding="utf-8")
    config.unlink()
    os.mkfifo(config)
    started = time.time()
    child = start_interrupted(work, call)
    feeder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import os, signal, time
        with open({str(config)!r}, "w") as fifo:  # returns once the reader has opened it
            os.kill({child.pid}, signal.SIGINT)
            time.sleep(1)
            fifo.write(open({str(text)!r}).read())
        """)])
    try:
        returned, events = finish_interrupted(child)
        assert returned - started < 15
    finally:
        feeder.kill()
        feeder.wait()
    assert stand_in.take_requests() == []
    assert watermarks(work) == {}
    # No table was started, so none was cut short.
    assert events == [("WARN", STOPPED.format("", ""))]


@pytest.mark.parametrize("call", EXPORTS)
def test_ctrl_c_ends_an_upload_the_bucket_does_not_answer(work, scripted, stand_in, tmp_path,
                                                          monkeypatch, call):
    project(work, export=HOURLY,
            extra="backend:\n  type: gcs\n  bucket: state\n  prefix: team\n")
    monkeypatch.setenv("STORAGE_EMULATOR_HOST", "https://" + BUCKET_HOST)
    out = work / "run.stdout"
    out.write_text("built\n")
    seed(work, evaluations=["e1"], syncs=[("x1", "run", str(out), None, 0)], links=[("x1", "e1")])
    key = "team/logs/" + str(out).lstrip("/")
    upload = ("/upload/storage/v1/b/state/o?uploadType=media&name="
              + urllib.parse.quote(key, safe=""))
    stand_in.answer({upload: held(tmp_path)})
    child = start_interrupted(work, call)
    with stand_in.interrupt_on_request("POST", upload, pid=child.pid) as interrupter:
        returned, events = finish_interrupted(child)
    # Within about a second: neither the held answer nor the 15 seconds after which a silent
    # request fails.
    assert returned - interrupter.interrupted_at() < 10
    # The first table went before the upload; sync_logs was not loaded, the last table not
    # started.
    assert len(scripted.sql()) == 2
    assert [r["path"] for r in stand_in.take_requests()] == [upload]
    assert list(watermarks(work)) == ["evaluate_logs.json"]
    assert events == ([("WARN", STOPPED.format("evaluate_logs", "sync_logs"))]
                      + completed(call, evaluate_logs=1))


# --- answers about another statement or job ---------------------------------------------------
# A warehouse answer about work the export did not ask about is no account of its own: the table
# fails, and its watermark stays, so that its rows are sent again.

SNOWFLAKE_HOST = "xy12345.snowflakecomputing.com"
STATEMENTS = "/api/v2/statements"


@pytest.fixture
def snowflake(work, tmp_path, monkeypatch, rsa_key):
    """A project that exports to Snowflake; the stand-in serving the account's host."""
    (work / "key.p8").write_text(rsa_key[0], encoding="utf-8")
    project(work)
    (work / "resources" / "warehouse.yaml").write_text(doc(
        "Connection", "warehouse",
        {"type": "snowflake", "account": "xy12345", "user": "etl_user", "database": "RAW",
         "schema": "SHOP", "warehouse": "WH", "privateKeyPath": "key.p8"}), encoding="utf-8")
    server = HttpsStandIn(tmp_path / "snowflake", [SNOWFLAKE_HOST])
    server.use(monkeypatch)
    yield server
    server.close()


def test_a_merge_answered_for_another_statement_moves_no_watermark(work, snowflake):
    done = {"body": json.dumps({"code": "090001", "statementHandle": "01b2-h1"})}
    seed_one_of_each(work)
    snowflake.answer({STATEMENTS: done})
    assert counts(m.export_logs()) == [("evaluate_logs", 2), ("sync_logs", 1),
                                       ("sync_evaluations", 1)]
    sent = watermarks(work)
    assert len(sent) == 3

    seed(work, evaluations=["e3"], syncs=[("x2", "run", None, None, 0)], links=[("x2", "e3")])
    snowflake.take_requests()
    # Each table's staging table is made and loaded; its merge outlasts the first answer, and
    # the poll of it is answered with another statement's result.
    running = {"status": 202, "body": json.dumps(
        {"code": "333334", "message": "Asynchronous execution in progress.",
         "statementHandle": "01b2-h1"})}
    cancel = STATEMENTS + "/01b2-h1/cancel"
    snowflake.answer({STATEMENTS: [done, done, running] * 3,
                      STATEMENTS + "/01b2-h1": {"body": json.dumps(
                          {"code": "090001", "statementHandle": "01b2-other"})},
                      cancel: {"body": json.dumps({"code": "000604"})}})
    assert counts(m.export_logs()) == [(t, -1) for t in TABLES]
    assert watermarks(work) == sent
    # Each merge, which may still run, was cancelled.
    assert [r["path"] for r in snowflake.take_requests()].count(cancel) == 3


# --- answers that show nothing done ------------------------------------------------------------
# An answer counts only on what its service documents as proof of the work: a Snowflake statement's
# code or result set, a BigQuery job named with its end ("jobComplete" true, state "DONE"). One
# that shows nothing fails the table, whose watermark stays, so that its rows are sent again; no
# request is addressed to a statement or job of an empty name.

SNOWFLAKE_DONE = {"body": json.dumps({"code": "090001", "statementHandle": "01b2-h1"})}
SHOWS_NO_STATEMENT_DONE = [
    pytest.param({"body": "{}"}, id="empty_result"),
    pytest.param({"body": json.dumps({"data": [["1"]]})}, id="rows_alone"),
    pytest.param({"status": 202, "body": json.dumps({"code": "333334", "statementHandle": ""})},
                 id="accepted_with_an_empty_handle"),
    pytest.param({"status": 202, "body": json.dumps({"code": "333334", "statementHandle": " "})},
                 id="accepted_with_a_blank_handle"),
    pytest.param({"status": 202, "body": "{}"}, id="accepted_empty"),
]


@pytest.mark.parametrize("answer", SHOWS_NO_STATEMENT_DONE)
@pytest.mark.parametrize("step", ["insert", "merge"])
def test_a_snowflake_answer_that_shows_nothing_done_moves_no_watermark(work, snowflake, step,
                                                                       answer):
    seed_one_of_each(work)
    # Each table's staging table is made, then loaded, then merged: `answer` comes to the load's
    # insert or to the merge. The collection, were it polled, would answer another statement's
    # result.
    per_table = [SNOWFLAKE_DONE, answer] if step == "insert" else [SNOWFLAKE_DONE] * 2 + [answer]
    another = {"body": json.dumps({"code": "090001", "statementHandle": "01b2-other"})}
    snowflake.answer({STATEMENTS: per_table * 3, STATEMENTS + "/": another,
                      STATEMENTS + "//cancel": another})
    assert counts(m.export_logs()) == [(t, -1) for t in TABLES]
    assert watermarks(work) == {}
    assert [r["path"] for r in snowflake.take_requests()] == [STATEMENTS] * len(per_table) * 3


@pytest.mark.parametrize("dataset", ['"lo\\tgs"', '"lo\\u0000gs"', '"\\"lo\\ngs\\""'],
                         ids=["tab", "nul", "quoted_line_break"])
def test_a_snowflake_schema_with_a_control_character_is_sent_nothing(work, snowflake, dataset):
    project(work, export=f"  connection: warehouse\n  dataset: {dataset}\n")
    seed_one_of_each(work)
    snowflake.answer({STATEMENTS: SNOWFLAKE_DONE})
    assert counts(m.export_logs()) == [(t, -1) for t in TABLES]
    assert watermarks(work) == {}
    assert snowflake.take_requests() == []


QUERIES = "/bigquery/v2/projects/proj/queries"
LOAD_JOB = {"projectId": "proj", "jobId": "load_1", "location": "US"}
MERGE_JOB = {"projectId": "proj", "jobId": "merge_1", "location": "US"}
LOADED = {"body": json.dumps({"jobReference": LOAD_JOB, "status": {"state": "DONE"}})}
MERGED = {"body": json.dumps({"jobComplete": True, "jobReference": MERGE_JOB})}
FAILED = [(t, -1) for t in TABLES]
BIGQUERY_ANSWERS = [
    pytest.param(LOADED, MERGED, [("evaluate_logs", 2), ("sync_logs", 1), ("sync_evaluations", 1)],
                 id="load_and_merge_done"),
    pytest.param({"body": "{}"}, MERGED, FAILED, id="upload_answered_empty"),
    pytest.param({"body": json.dumps({"status": {"state": "DONE"}})}, MERGED, FAILED,
                 id="upload_done_naming_no_job"),
    pytest.param({"body": json.dumps({"jobReference": {**LOAD_JOB, "jobId": " "},
                                      "status": {"state": "RUNNING"}})}, MERGED, FAILED,
                 id="upload_running_of_a_blank_job_id"),
    pytest.param(LOADED, {"body": "{}"}, FAILED, id="merge_answered_empty"),
    pytest.param(LOADED, {"body": json.dumps({"numDmlAffectedRows": "1"})}, FAILED,
                 id="merge_without_jobComplete"),
    pytest.param(LOADED, {"body": json.dumps({"jobComplete": True})}, FAILED,
                 id="merge_done_naming_no_job"),
    pytest.param(LOADED, {"body": json.dumps({"jobComplete": True,
                                              "jobReference": {**MERGE_JOB, "jobId": ""}})},
                 FAILED, id="merge_done_of_an_empty_job_id"),
]


@pytest.mark.parametrize("load,merge,outcome", BIGQUERY_ANSWERS)
def test_a_bigquery_answer_that_shows_nothing_done_moves_no_watermark(work, stand_in, load, merge,
                                                                      outcome):
    project(work)
    (work / "resources" / "warehouse.yaml").write_text(doc(
        "Connection", "warehouse", {"type": "bigquery", "project": "proj", "dataset": "shop"}))
    seed_one_of_each(work)
    stand_in.answer({**TOKEN, LOAD: load, QUERIES: merge})
    assert counts(m.export_logs()) == outcome
    assert len(watermarks(work)) == (0 if outcome == FAILED else 3)
    # Nothing named a job to ask about or to cancel.
    assert {r["path"] for r in stand_in.take_requests()} <= {"/token", LOAD, QUERIES}


def test_a_load_answered_for_another_job_moves_no_watermark(work, stand_in):
    project(work)
    (work / "resources" / "warehouse.yaml").write_text(doc(
        "Connection", "warehouse", {"type": "bigquery", "project": "proj", "dataset": "shop"}))
    seed_one_of_each(work)
    load = {"projectId": "proj", "jobId": "load_1", "location": "US"}
    poll = "/bigquery/v2/projects/proj/jobs/load_1?location=US"
    cancel = "/bigquery/v2/projects/proj/jobs/load_1/cancel?location=US"
    # Each load outlasts its upload's answer; the poll of it is answered with another job's end.
    stand_in.answer({**TOKEN,
                     LOAD: {"body": json.dumps({"jobReference": load,
                                                "status": {"state": "RUNNING"}})},
                     poll: {"body": json.dumps({"jobReference": {**load, "jobId": "load_2"},
                                                "status": {"state": "DONE"}})},
                     cancel: {"body": '{"kind": "bigquery#jobCancelResponse"}'},
                     # A merge, were one sent, would succeed.
                     "/bigquery/v2/projects/proj/queries": {"body": json.dumps(
                         {"jobComplete": True, "jobReference": {**load, "jobId": "merge_1"}})}})
    assert counts(m.export_logs()) == [(t, -1) for t in TABLES]
    assert watermarks(work) == {}
    paths = [r["path"] for r in stand_in.take_requests()]
    # No merge was sent; each load, which may still run, was cancelled.
    assert "/bigquery/v2/projects/proj/queries" not in paths
    assert paths.count(cancel) == 3


# The log tables' columns in table order, with the types of the README's BigQuery tables.
BIGQUERY_COLUMNS = {
    "evaluate_logs": [("evaluation_id", "STRING"), ("condition_name", "STRING"),
                      ("asset_name", "STRING"), ("condition_type", "STRING"),
                      ("started_at", "TIMESTAMP"), ("finished_at", "TIMESTAMP"),
                      ("result", "STRING"), ("detail", "STRING"), ("date", "DATE")],
    "sync_logs": [("execution_id", "STRING"), ("stage", "STRING"), ("asset_name", "STRING"),
                  ("sync_type", "STRING"), ("started_at", "TIMESTAMP"),
                  ("finished_at", "TIMESTAMP"), ("exit_code", "INT64"),
                  ("stdout_path", "STRING"), ("stderr_path", "STRING"), ("date", "DATE")],
    "sync_evaluations": [("execution_id", "STRING"), ("evaluation_id", "STRING")],
}
BIGQUERY_KEYS = {"evaluate_logs": ["evaluation_id", "condition_name"],
                 "sync_logs": ["execution_id", "stage"],
                 "sync_evaluations": ["execution_id", "evaluation_id"]}


def upload_configuration(request):
    """The load configuration that a multipart upload carries as its first part."""
    first_part = request["body"].split(b"\r\n\r\n", 1)[1]
    return json.loads(first_part.split(b"\r\n--", 1)[0])


def test_bigquery_staging_tables_and_merges_go_by_column_name(work, stand_in):
    # The JSON lines hold their members in name order and every exit code sent is null (lock
    # waits only); neither may decide the staging table's layout, and nothing lands by position.
    project(work)
    (work / "resources" / "warehouse.yaml").write_text(doc(
        "Connection", "warehouse", {"type": "bigquery", "project": "proj", "dataset": "shop"}))
    seed(work, evaluations=["e1"], syncs=[("x1", "lock_retry_1", None, None, None)],
         links=[("x1", "e1")])
    stand_in.answer({**TOKEN, LOAD: LOADED, QUERIES: MERGED})
    assert counts(m.export_logs()) == [(t, 1) for t in TABLES]

    requests = stand_in.take_requests()
    loads = [upload_configuration(r)["configuration"]["load"] for r in requests
             if r["path"] == LOAD]
    merges = [json.loads(r["body"])["query"] for r in requests if r["path"] == QUERIES]
    assert [load["destinationTable"]["tableId"] for load in loads] == [
        f"_staging_{t}" for t in TABLES]
    for table, load, merge in zip(TABLES, loads, merges, strict=True):
        columns = BIGQUERY_COLUMNS[table]
        assert load["schema"] == {"fields": [{"name": name, "type": kind, "mode": "NULLABLE"}
                                             for name, kind in columns]}, table
        assert not load.get("autodetect", False), table
        names = [name for name, _ in columns]
        condition = " AND ".join(f"T.`{k}` = S.`{k}`" for k in BIGQUERY_KEYS[table])
        assert merge == (
            f"MERGE `main.{table}` T USING `main._staging_{table}` S ON {condition} "
            f"WHEN NOT MATCHED THEN INSERT ({', '.join(f'`{n}`' for n in names)}) "
            f"VALUES ({', '.join(f'S.`{n}`' for n in names)})")


# --- on the real engine ----------------------------------------------------------------------


def test_rows_land_once_in_tables_of_another_column_order(work, real_duckdb):
    project(work)
    real_duckdb(
        "CREATE TABLE evaluate_logs (date TEXT, detail TEXT, result TEXT, finished_at TEXT, "
        "started_at TIMESTAMP, condition_type TEXT, asset_name TEXT, condition_name TEXT, "
        "evaluation_id TEXT);"
        "CREATE TABLE sync_logs (stderr_path TEXT, stdout_path TEXT, exit_code INTEGER, "
        "date TEXT, finished_at TEXT, started_at TEXT, sync_type TEXT, asset_name TEXT, "
        "stage TEXT, execution_id TEXT);"
        "CREATE TABLE sync_evaluations (evaluation_id TEXT, execution_id TEXT)")
    seed(work, evaluations=["e1", "e2"],
         syncs=[("x1", "pre", None, None, 0), ("x1", "lock_retry_1", None, None, None)],
         links=[("x1", "e2")])
    assert counts(m.export_logs()) == [("evaluate_logs", 2), ("sync_logs", 2),
                                       ("sync_evaluations", 1)]
    # A lost watermark sends the rows again; the merge inserts none of them twice.
    (work / ".vesk" / "watermarks" / "sync_logs.json").unlink()
    assert counts(m.export_logs()) == [("evaluate_logs", 0), ("sync_logs", 2),
                                       ("sync_evaluations", 0)]
    assert real_duckdb("SELECT execution_id, stage, exit_code, asset_name FROM sync_logs "
                       "ORDER BY stage") == [
        {"execution_id": "x1", "stage": "lock_retry_1", "exit_code": None, "asset_name": "orders"},
        {"execution_id": "x1", "stage": "pre", "exit_code": 0, "asset_name": "orders"}]
    assert real_duckdb("SELECT evaluation_id, condition_name, result, started_at "
                       "FROM evaluate_logs ORDER BY 1") == [
        {"evaluation_id": e, "condition_name": "fresh", "result": "Ready",
         "started_at": "2024-03-05 10:00:00"} for e in ("e1", "e2")]

    (work / ".vesk" / "logs.db").unlink()
    seed(work, evaluations=["e3"])
    assert counts(m.export_logs()) == [("evaluate_logs", 1), ("sync_logs", 0),
                                       ("sync_evaluations", 0)]
    assert real_duckdb("SELECT count(*) AS n FROM evaluate_logs") == [{"n": 3}]


# --- the generated export check --------------------------------------------------------------
# With an export section, compilation adds an asset per log table whose command condition runs
# `vesk export --select {table} --dry-run` through jq; evaluate_all runs it as serve does. The
# `vesk` here is a script first on PATH, `jq` Debian's own (jq 1.6, whose -e exits 0 after reading
# no input at all), linked beside it.

SYNC_LOGS_AT_0 = '[{"table":"sync_logs","count":0,"file_count":0}]'
DRY_RUN_OUTPUTS = [
    # (id, what `vesk` prints on stdout, its exit status, ready)
    ("nothing_printed", "", 0, False),
    ("failed_with_stderr_alone", "", 1, False),
    ("empty_array", "[]", 0, False),
    ("garbage", "Traceback (most recent call last):", 1, False),
    ("count_above_0", '[{"table":"sync_logs","count":2,"file_count":1}]', 0, False),
    ("another_table_at_0", '[{"table":"evaluate_logs","count":0}]', 0, False),
    ("count_as_text", '[{"table":"sync_logs","count":"0","file_count":0}]', 0, False),
    ("array_then_garbage", SYNC_LOGS_AT_0 + "\nwarning: cut short", 0, False),
    ("two_arrays", SYNC_LOGS_AT_0 + "\n" + SYNC_LOGS_AT_0, 0, False),
    # A vesk that fails is drift whatever it printed; sh is dash, which has no pipefail.
    ("count_0_then_failed", SYNC_LOGS_AT_0 + "\n", 1, False),
    ("count_0_then_failed_without_line_break", SYNC_LOGS_AT_0, 2, False),
    ("count_0", SYNC_LOGS_AT_0, 0, True),
    ("count_0_without_line_break", SYNC_LOGS_AT_0.rstrip(), 0, True),
]


def export_check_project(work, tmp_path, monkeypatch, vesk):
    """The project of `project` compiled with its export resources, `vesk` (the script's body,
    or None for no `vesk` at all) first on PATH; answers the target directory."""
    project(work)
    m.compile_assets("resources", "target", ".")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "jq").symlink_to("/usr/bin/jq")
    if vesk is not None:
        (bin_dir / "vesk").write_text(vesk, encoding="utf-8")
        (bin_dir / "vesk").chmod(0o755)
    monkeypatch.setenv("PATH", str(bin_dir) + os.pathsep + os.environ["PATH"])
    return "target"


def check_is_ready(target):
    [result] = json.loads(m.evaluate_all(target, ["vesk-export-sync_logs"], cache_dir="cache"))
    return result["ready"]


@pytest.mark.parametrize("out,status,ready", [o[1:] for o in DRY_RUN_OUTPUTS],
                         ids=[o[0] for o in DRY_RUN_OUTPUTS])
def test_export_check_is_ready_only_for_the_table_at_count_0(work, tmp_path, monkeypatch, out,
                                                              status, ready):
    # The script answers only the arguments the check must pass.
    vesk = textwrap.dedent(f"""\
        #!/bin/sh
        if [ "$*" != "export --select sync_logs --dry-run" ]; then
          echo "unexpected arguments: $*" >&2; exit 64
        fi
        echo "vesk: something to say" >&2
        printf '%s' {shlex.quote(out)}
        exit {status}
        """)
    target = export_check_project(work, tmp_path, monkeypatch, vesk)
    assert check_is_ready(target) is ready


def test_export_check_without_vesk_on_path_is_drifted(work, tmp_path, monkeypatch):
    target = export_check_project(work, tmp_path, monkeypatch, None)
    assert subprocess.run(["sh", "-c", "command -v vesk"], capture_output=True).returncode != 0
    assert check_is_ready(target) is False


def test_export_check_follows_the_dry_run_of_the_module(work, scripted, tmp_path, monkeypatch):
    # A `vesk` that answers with this module's own dry run: ready on an empty log database,
    # drifted once a row waits, ready again once it was sent.
    vesk = textwrap.dedent(f"""\
        #!{sys.executable}
        import sys
        sys.path.insert(0, {os.path.dirname(os.path.abspath(m.__file__))!r})
        import _vesk_core as m
        assert sys.argv[1:] == ["export", "--select", "sync_logs", "--dry-run"], sys.argv
        print(m.export_dry_run(sys.argv[3]))
        """)
    target = export_check_project(work, tmp_path, monkeypatch, vesk)
    seed(work)
    assert check_is_ready(target) is True
    seed(work, syncs=[("x1", "run", None, None, 0)])
    assert check_is_ready(target) is False
    assert counts(m.export_logs("sync_logs")) == [("sync_logs", 1)]
    assert check_is_ready(target) is True
