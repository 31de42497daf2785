"""DuckDB connections through evaluate_all: SQL and freshness conditions on the real engine (the
`duckdb` program of tests/fakes/duckdb), and on the scripted stand-in (tests/fakes/duckdb-scripted)
where the program must answer what the real one rarely does. Also connections through dbt
profiles. HOME points at a fresh directory and every test runs in a fresh current directory."""
import datetime
import json
import os
import re
import subprocess
import time

import pytest

import _vesk_core as m
from vesk_project import asset, command, compile_project, doc, freshness, fresh_home_and_cwd, sql

FAKES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "fakes"))


@pytest.fixture
def work(tmp_path, monkeypatch):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    return work


@pytest.fixture
def real_duckdb(monkeypatch):
    """The program on the real engine first on PATH; returns a function that runs SQL with it."""
    monkeypatch.setenv("PATH", os.path.join(FAKES, "duckdb") + os.pathsep + os.environ["PATH"])

    def run(database, text):
        subprocess.run(["duckdb", database, text], check=True, capture_output=True)
    return run


class Scripted:
    """The scripted program first on PATH, recording its runs; it answers as told."""

    def __init__(self, root, monkeypatch):
        self.root = root
        self.monkeypatch = monkeypatch
        self.argv = root / "argv"
        monkeypatch.setenv("PATH", os.path.join(FAKES, "duckdb-scripted") + os.pathsep
                           + os.environ["PATH"])
        monkeypatch.setenv("DUCKDB_SCRIPT_ARGV", str(self.argv))
        self.answer()

    def answer(self, out="", err=b"", exit="0"):
        for name, data in (("STDOUT", out), ("STDERR", err)):
            path = self.root / name.lower()
            path.write_bytes(data.encode() if isinstance(data, str) else data)
            self.monkeypatch.setenv(f"DUCKDB_SCRIPT_{name}", str(path))
        self.monkeypatch.setenv("DUCKDB_SCRIPT_EXIT", exit)

    def runs(self):
        """The arguments of every run, in order; [] when the program never ran."""
        if not self.argv.exists():
            return []
        fields = self.argv.read_bytes().decode().split("\0")[:-1]
        runs = []
        while fields:
            count = int(fields.pop(0))
            runs.append(fields[:count])
            del fields[:count]
        return runs


@pytest.fixture
def scripted(tmp_path, monkeypatch, work):
    root = tmp_path / "script"
    root.mkdir()
    return Scripted(root, monkeypatch)


WAREHOUSE = doc("Connection", "warehouse", {"type": "duckdb", "path": "warehouse.duckdb"})


def evaluate(target, selectors=()):
    return json.loads(m.evaluate_all(target, list(selectors), cache_dir="cache"))


def status_of(work, condition, name="orders", connection=WAREHOUSE):
    """Compiles one asset with one condition on `connection`, evaluates it and answers the
    condition's status, or the error's text."""
    target = compile_project(work, connection, asset(name, [condition], connection="warehouse"))
    try:
        return evaluate(target)[0]["conditions"][0]["status"]
    except RuntimeError as error:
        return error.args[0]


READY = {"state": "ready"}


def drifted(reason):
    return {"state": "drifted", "reason": reason}


def utc(offset_seconds=0):
    moment = datetime.datetime.now(datetime.timezone.utc)
    return (moment + datetime.timedelta(seconds=offset_seconds)).strftime("%Y-%m-%dT%H:%M:%SZ")


def test_real_engine_answers_sql_and_freshness_conditions(work, real_duckdb):
    real_duckdb("warehouse.duckdb",
                "create table orders as select range as id, now() as updated_at from range(3);"
                "create table customers as select 1 as id, now() - interval 2 day as updated_at;"
                'create table "main.events" ("at""ts" timestamptz);'
                'insert into "main.events" values (now() - interval 10 minute)')
    target = compile_project(
        work, WAREHOUSE,
        asset("orders", [sql("three", "select count(*) = 3 from orders"),
                         freshness("fresh", "updated_at")], connection="warehouse"),
        asset("customers", [sql("none", "select count(*) = 0 from customers"),
                            freshness("fresh", "updated_at")], connection="warehouse"),
        # The asset name is the table, quoted whole: a dot is part of the name.
        asset("main.events", [freshness("fresh", 'at"ts', max_age="15m")],
              connection="warehouse"))
    answer = evaluate(target)
    assert [(a["assetName"], a["ready"]) for a in answer] == [
        ("customers", False), ("main.events", True), ("orders", True)]
    customers = answer[0]["conditions"]
    assert customers[0] == {"conditionName": "none", "conditionType": "SQL",
                            "status": drifted("condition returned false")}
    assert customers[1]["conditionType"] == "Freshness"
    assert re.fullmatch(r"last updated 1728\d\ds ago, max age is 3600s",
                        customers[1]["status"]["reason"])
    assert [c["status"] for c in answer[2]["conditions"]] == [READY, READY]
    assert json.loads((work / "cache" / "customers.json").read_text())["ready"] is False


BOOLEANS = [
    ("true", "select true", READY),
    ("text_true_in_any_case", "select 'TRUE'", READY),
    ("false", "select 1 > 2", drifted("condition returned false")),
    ("text_false", "select 'False'", drifted("condition returned false")),
    ("first_column_by_name", "select false as b, true as a", READY),
    ("first_row", "select x from (values (true), (false)) t(x) order by x desc", READY),
    ("one_is_not_true", "select 1",
     "unexpected query result: SQL condition must return a scalar boolean (true/false), got: 1"),
    ("null", "select null",
     "unexpected query result: SQL condition must return a scalar boolean (true/false), "
     "got: null"),
    ("other_text", "select 'yes'",
     "unexpected query result: SQL condition must return a scalar boolean (true/false), "
     'got: "yes"'),
    ("no_rows", "select true where false", "connection error: query failed: query returned no rows"),
]


@pytest.mark.parametrize("query,expected", [b[1:] for b in BOOLEANS], ids=[b[0] for b in BOOLEANS])
def test_booleans_as_condition_results(work, real_duckdb, query, expected):
    assert status_of(work, sql("check", query)) == expected


def test_engine_error_is_the_failure_text(work, real_duckdb):
    status = status_of(work, sql("check", "select count(*) > 0 from missing_table"))
    # The whole of standard error, its last line break included.
    assert status.startswith("connection error: query failed: Catalog Error: Table with "
                             "name missing_table does not exist!\n")
    assert status.endswith("LINE 1: select count(*) > 0 from missing_table\n"
                           "                                 ^\n")


SCALARS = [
    ("empty_output", "", "connection error: query failed: query returned no rows"),
    ("blank_output", " \n", "connection error: query failed: query returned no rows"),
    ("no_rows", "[]", "connection error: query failed: query returned no rows"),
    ("no_columns", "[{}]", "connection error: query failed: query returned no columns"),
    ("unparsable", "true]",
     "connection error: query failed: failed to parse JSON output: "
     "syntax error while parsing value - unexpected ']'; expected end of input at line 1 column 5"),
    ("not_an_array", '{"a": true}',
     "connection error: query failed: failed to parse JSON output: "
     "invalid type: map, expected a sequence at line 1 column 1"),
    ("row_not_an_object", "[true]",
     "connection error: query failed: failed to parse JSON output: "
     "invalid type: boolean `true`, expected a map at line 1 column 2"),
    ("column_first_in_byte_order", '[{"b": false, "a": false, "B": true}]', READY),
    ("first_row_only", '[{"a": true},\n{"a": false}]', READY),
]


@pytest.mark.parametrize("out,expected", [s[1:] for s in SCALARS], ids=[s[0] for s in SCALARS])
def test_scalar_answers(work, scripted, out, expected):
    scripted.answer(out=out)
    assert status_of(work, sql("check", "select true")) == expected
    assert len(scripted.runs()) == 1


FAILURES = [
    ("error_text_untrimmed", "1", b"Binder Error: no such column\n",
     "connection error: query failed: Binder Error: no such column\n"),
    ("empty_error_text", "1", b"", "connection error: query failed: "),
    ("killed", "KILL", b"partial", "connection error: query failed: partial"),
    ("bad_utf8", "2", b"bad \xff\n", "connection error: query failed: bad \ufffd\n"),
    ("warnings_on_success", "0", b"Warning: something\n", READY),
]


@pytest.mark.parametrize("exit,err,expected", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
def test_standard_error_is_the_failure_text(work, scripted, exit, err, expected):
    scripted.answer(out='[{"a": true}]', err=err, exit=exit)
    assert status_of(work, sql("check", "select true")) == expected


def test_missing_program(work, monkeypatch):
    monkeypatch.setenv("PATH", str(work))
    assert status_of(work, sql("check", "select true")) == (
        "connection error: query failed: failed to run duckdb CLI: "
        "No such file or directory (os error 2)")


FRESHNESS_SQL = ("SELECT strftime(MAX(\"at\"\"ts\") AT TIME ZONE 'UTC', '%Y-%m-%dT%H:%M:%SZ') "
                 'FROM "main.events"')
COMMAND_LINES = [
    ("query", "warehouse.duckdb", "main.events", sql("c", "select true"),
     ["warehouse.duckdb", "select true", "-json"]),
    ("sql_starting_with_a_dash", "warehouse.duckdb", "orders",
     sql("c", "-- rows exist\nselect count(*) > 0 from orders"),
     ["warehouse.duckdb", "\n-- rows exist\nselect count(*) > 0 from orders", "-json"]),
    ("path_starting_with_a_dash", "-w.duckdb", "orders", sql("c", "select true"),
     ["./-w.duckdb", "select true", "-json"]),
    ("path_with_blanks_and_shell_text", "/data/my $HOME.duckdb", "orders",
     sql("c", "select '$HOME' = 'x' or true"),
     ["/data/my $HOME.duckdb", "select '$HOME' = 'x' or true", "-json"]),
    ("freshness_quotes_column_and_table", "warehouse.duckdb", "main.events",
     freshness("c", 'at"ts'), ["warehouse.duckdb", FRESHNESS_SQL, "-json"]),
]


@pytest.mark.parametrize("path,name,condition,argv", [c[1:] for c in COMMAND_LINES],
                         ids=[c[0] for c in COMMAND_LINES])
def test_command_line_exactly(work, scripted, path, name, condition, argv):
    scripted.answer(out=f'[{{"a": true, "t": "{utc()}"}}]' if condition["type"] == "SQL"
                    else f'[{{"t": "{utc()}"}}]')
    connection = doc("Connection", "warehouse", {"type": "duckdb", "path": path})
    assert status_of(work, condition, name=name, connection=connection) == READY
    assert scripted.runs() == [argv]


FRESHNESS_VALUES = [
    ("recent_text", lambda: f'"{utc(-600)}"', READY),
    ("recent_text_with_offset_and_fraction",
     lambda: '"' + (datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=2)))
                    - datetime.timedelta(minutes=5)).isoformat() + '"', READY),
    ("recent_epoch_number", lambda: str(int(datetime.datetime.now().timestamp()) - 60), READY),
    ("recent_epoch_text", lambda: f'"{datetime.datetime.now().timestamp() - 60}"', READY),
    ("in_the_future", lambda: f'"{utc(86400)}"', READY),
    ("old_text", lambda: '"2001-02-03T04:05:06Z"', re.compile(
        r"last updated \d+s ago, max age is 3600s")),
    ("not_a_timestamp", lambda: '"yesterday"',
     "unexpected query result: Freshness condition must return a timestamp (RFC3339 string or "
     'Unix epoch seconds), got: "yesterday"'),
    ("empty_table", lambda: "null",
     "unexpected query result: Freshness condition must return a timestamp (RFC3339 string or "
     "Unix epoch seconds), got: null"),
]


@pytest.mark.parametrize("value,expected", [f[1:] for f in FRESHNESS_VALUES],
                         ids=[f[0] for f in FRESHNESS_VALUES])
def test_freshness_values(work, scripted, value, expected):
    scripted.answer(out=f'[{{"t": {value()}}}]')
    status = status_of(work, freshness("fresh", "updated_at"))
    if isinstance(expected, re.Pattern):
        assert status["state"] == "drifted" and expected.fullmatch(status["reason"])
    else:
        assert status == expected


REFUSED = [
    ("freshness_without_column", freshness("c", None),
     "connection error: query failed: DuckDB does not support metadata-based freshness; "
     "specify a column"),
    ("two_queries", sql("c", "select true; select false"),
     "SQL query must be a single SELECT statement (read-only direct access): "
     "select true; select false"),
    ("statement", sql("c", "drop table orders"),
     "SQL query must be a single SELECT statement (read-only direct access): drop table orders"),
    ("query_then_statement", sql("c", "select true; delete from orders"),
     "SQL query must be a single SELECT statement (read-only direct access): "
     "select true; delete from orders"),
]


@pytest.mark.parametrize("condition,message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_queries_run_nothing(work, scripted, condition, message):
    scripted.answer(out='[{"a": true}]')
    assert status_of(work, condition) == message
    assert scripted.runs() == []


def test_dry_run_starts_no_program(work, scripted):
    target = compile_project(work, WAREHOUSE,
                             asset("orders", [sql("rows", "select true"),
                                              freshness("fresh", "updated_at")],
                                   connection="warehouse"))
    answer = json.loads(m.evaluate_all(target, [], cache_dir="cache", dry_run=True))
    assert [c["name"] for c in answer[0]["conditions"]] == ["rows", "fresh"]
    assert scripted.runs() == []
    assert not (work / "cache").exists()


def test_one_query_at_a_time_per_duckdb_connection(work, scripted, monkeypatch):
    # Each run holds its database for a moment; a run that finds it held fails.
    monkeypatch.setenv("DUCKDB_SCRIPT_HOLD", "0.1")
    scripted.answer(out='[{"a": true}]')
    other = doc("Connection", "other", {"type": "duckdb", "path": "other.duckdb"})
    names = ["a", "b", "c", "d", "e"]
    target = compile_project(
        work, WAREHOUSE, other,
        *[asset(n, [sql("one", "select true"), sql("two", "select true")], connection="warehouse")
          for n in names],
        *[asset("x" + n, [sql("one", "select true")], connection="other") for n in names[:3]])
    answer = evaluate(target)
    assert [a["ready"] for a in answer] == [True] * 8
    paths = sorted(run[0] for run in scripted.runs())
    assert paths == ["other.duckdb"] * 3 + ["warehouse.duckdb"] * 10


def test_assets_sharing_a_database_file_on_the_real_engine(work, real_duckdb):
    real_duckdb("warehouse.duckdb", "create table t as select range as id from range(10)")
    names = [f"asset_{i}" for i in range(6)]
    target = compile_project(
        work, WAREHOUSE,
        *[asset(n, [sql("rows", "select count(*) = 10 from t"), command("noop", "true"),
                    sql("ids", "select max(id) = 9 from t")], connection="warehouse")
          for n in names])
    answer = evaluate(target)
    assert [(a["assetName"], a["ready"]) for a in answer] == [(n, True) for n in names]


def test_connections_naming_one_file_differently_share_its_turn(work, scripted, monkeypatch):
    # "{path}.busy", which each run holds for a moment, is one directory for all these paths.
    monkeypatch.setenv("DUCKDB_SCRIPT_HOLD", "0.1")
    scripted.answer(out='[{"a": true}]')
    (work / "sub").mkdir()
    (work / "profiles").mkdir()
    (work / "profiles" / "profiles.yml").write_text(
        "shop: {target: dev, outputs: {dev: {type: duckdb, path: sub/../warehouse.duckdb}}}\n",
        encoding="utf-8")
    connections = {
        "plain": {"type": "duckdb", "path": "warehouse.duckdb"},
        "dotted": {"type": "duckdb", "path": "./warehouse.duckdb"},
        "absolute": {"type": "duckdb", "path": str(work / "warehouse.duckdb")},
        "profile": {"type": "dbt", "profile": "shop", "profilesDir": "profiles"},
    }
    target = compile_project(
        work, *[doc("Connection", name, spec) for name, spec in connections.items()],
        *[asset(f"{name}_{i}", [sql("one", "select true")], connection=name)
          for name in connections for i in range(2)])
    answer = evaluate(target)
    assert [a["ready"] for a in answer] == [True] * 8
    assert len(scripted.runs()) == 8


# Every query of the view counts to a billion one step at a time: hours of work, on about one core.
SLOW_VIEW = ("create view slow as with recursive r(i) as (select 0 union all select i + 1 from r "
             "where i < 1000000000) select timestamp '2024-01-01' + to_seconds(i % 1000) as ts "
             "from r")


def children():
    """This process's children, zombies included."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            found.append((int(pid), fields[0]))
    return found


@pytest.mark.parametrize("call", ["evaluate_all", "propose_sync"])
def test_time_limit_ends_the_call_and_reaps_the_query(work, real_duckdb, call):
    real_duckdb("warehouse.duckdb", SLOW_VIEW)
    target = compile_project(
        work, WAREHOUSE,
        asset("slow", [sql("rows", "select max(ts) > timestamp '2000-01-01' from slow",
                           timeout="1s")], connection="warehouse"))
    started = time.monotonic()
    if call == "evaluate_all":
        with pytest.raises(RuntimeError) as raised:
            m.evaluate_all(target, [], cache_dir="cache")
        assert raised.value.args == ("condition 'rows' timed out after 1s",)
    else:
        # A proposal whose evaluation failed carries none.
        assert "evaluation" not in json.loads(m.propose_sync(target, [], "sync"))[0]
    assert time.monotonic() - started < 15
    assert children() == []


PROFILES = """
shop:
  target: dev
  outputs:
    dev: {type: duckdb, path: dev.duckdb}
    prod: {type: duckdb, path: prod.duckdb}
"""


@pytest.mark.parametrize("target_name,ready", [(None, True), ("prod", False)],
                         ids=["default_target", "named_target"])
def test_dbt_profile_connection_on_the_real_engine(work, real_duckdb, target_name, ready):
    real_duckdb("dev.duckdb", "create table orders as select 1 as id")
    real_duckdb("prod.duckdb", "create table orders as select 1 as id where false")
    (work / "profiles").mkdir()
    (work / "profiles" / "profiles.yml").write_text(PROFILES, encoding="utf-8")
    spec = {"type": "dbt", "profile": "shop", "profilesDir": "profiles"}
    if target_name:
        spec["target"] = target_name
    status = status_of(work, sql("rows", "select count(*) > 0 from orders"),
                       connection=doc("Connection", "warehouse", spec))
    assert status == (READY if ready else drifted("condition returned false"))


def test_dbt_profile_from_the_default_location(work, real_duckdb):
    real_duckdb("dev.duckdb", "create table orders as select 1 as id")
    home = work.parent / "home"
    (home / ".dbt").mkdir()
    (home / ".dbt" / "profiles.yml").write_text(PROFILES, encoding="utf-8")
    connection = doc("Connection", "warehouse", {"type": "dbt", "profile": "shop"})
    assert status_of(work, sql("rows", "select count(*) > 0 from orders"),
                     connection=connection) == READY


DBT_ERRORS = [
    ("missing_file", None, {},
     "connection error: authentication failed: profiles.yml not found at profiles/profiles.yml"),
    ("unparsable_file", "shop: [\n", {},
     "connection error: authentication failed: failed to parse profiles.yml: "
     "did not find expected node content at line 2 column 1, while parsing a flow node at line "
     "2 column 1"),
    ("unknown_profile", "other: {target: dev, outputs: {}}\n", {},
     "connection error: authentication failed: profile 'shop' not found in profiles.yml"),
    ("unknown_target", PROFILES, {"target": "qa"},
     "connection error: authentication failed: target 'qa' not found in profile 'shop'"),
    ("default_target_missing", "shop: {target: qa, outputs: {dev: {type: duckdb, path: a}}}\n", {},
     "connection error: authentication failed: target 'qa' not found in profile 'shop'"),
    ("output_without_path", "shop: {target: dev, outputs: {dev: {type: duckdb}}}\n", {},
     "connection error: missing required field 'path' in profile output"),
    ("path_not_text", "shop: {target: dev, outputs: {dev: {type: duckdb, path: 3}}}\n", {},
     "connection error: missing required field 'path' in profile output"),
    ("type_in_other_case", "shop: {target: dev, outputs: {dev: {type: DuckDB, path: a}}}\n", {},
     "connection error: unsupported adapter type: DuckDB"),
    ("unknown_type", "shop: {target: dev, outputs: {dev: {type: postgres}}}\n", {},
     "connection error: unsupported adapter type: postgres"),
    ("snowflake_output_settings", "shop: {target: dev, outputs: {dev: {type: snowflake}}}\n", {},
     "connection error: missing required field 'account' in profile output"),
    ("bigquery_output_settings", "shop: {target: dev, outputs: {dev: {type: bigquery}}}\n", {},
     "connection error: missing required field 'project' in profile output"),
]


@pytest.mark.parametrize("text,extra,message", [e[1:] for e in DBT_ERRORS],
                         ids=[e[0] for e in DBT_ERRORS])
def test_dbt_profile_errors(work, scripted, text, extra, message):
    (work / "profiles").mkdir()
    if text is not None:
        (work / "profiles" / "profiles.yml").write_text(text, encoding="utf-8")
    spec = {"type": "dbt", "profile": "shop", "profilesDir": "profiles", **extra}
    assert status_of(work, sql("rows", "select true"),
                     connection=doc("Connection", "warehouse", spec)) == message
    assert scripted.runs() == []
