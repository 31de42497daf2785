"""The README's examples, run as a newcomer would copy them: its resource files and project file
compile, and what they say lands in the compiled files; its DuckDB tables receive an export. The
examples are read from README.md itself, so a change that makes one wrong fails here."""
import json
import os
import pathlib
import re
import sqlite3
import subprocess

import yaml

import _vesk_core as m
from vesk_project import doc, fresh_home_and_cwd

ROOT = pathlib.Path(__file__).resolve().parents[2]
FAKES = ROOT / "tests" / "fakes"
README = (ROOT / "README.md").read_text(encoding="utf-8")


def section(title):
    """The text of the README section headed `## {title}`, up to the next one of that level."""
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## )", README, re.M | re.S)
    assert found, title
    return found.group(1)


def blocks(text, language):
    return re.findall(rf"^```{language}\n(.*?)^```$", text, re.M | re.S)


def example_files():
    """The files of the resources section: a block that starts with "# {path}" opens that file,
    one that starts with "---" goes on with the file before it."""
    files = {}
    path = None
    for block in blocks(section("Resources and the project file"), "yaml"):
        named = re.match(r"# (\S+)\n", block)
        if named:
            path = named.group(1)
            files[path] = block
        else:
            assert block.startswith("---\n") and path, block
            files[path] += block
    return files


def documents(files):
    """Every resource document of the examples, by (kind, name)."""
    found = {}
    for path, text in files.items():
        if path.startswith("resources/"):
            for document in yaml.safe_load_all(text):
                found[(document["kind"], document["metadata"]["name"])] = document
    return found


def expand(value, values):
    """`value` with the placeholders that compile fills replaced by `values`."""
    if isinstance(value, str):
        for name, text in values.items():
            value = value.replace("{{ %s }}" % name, text)
        return value
    if isinstance(value, list):
        return [expand(item, values) for item in value]
    if isinstance(value, dict):
        return {key: expand(item, values) for key, item in value.items()}
    return value


def assert_holds(whole, part, where):
    """Every key of `part` is in `whole` with the same value, at every depth: a key the README
    writes that compile does not read (a misspelt one) is missing from the compiled file."""
    if isinstance(part, dict):
        assert isinstance(whole, dict), where
        for key, value in part.items():
            assert key in whole, f"{where}.{key}"
            assert_holds(whole[key], value, f"{where}.{key}")
    elif isinstance(part, list):
        assert isinstance(whole, list) and len(whole) == len(part), where
        for index, (got, want) in enumerate(zip(whole, part)):
            assert_holds(got, want, f"{where}[{index}]")
    else:
        assert whole == part, where


# A manifest that the stand-in `dbt compile` of the Origin writes: one model with one test.
MANIFEST = {
    "metadata": {"dbt_schema_version": "v12"},
    "nodes": {
        "model.shop.orders_daily": {
            "unique_id": "model.shop.orders_daily", "resource_type": "model",
            "name": "orders_daily", "package_name": "shop", "tags": [], "database": "db",
            "schema": "core", "alias": None, "depends_on": {"nodes": []},
            "config": {"materialized": "table"}, "raw_code": "select 1"},
        "test.shop.not_null_orders_daily_id": {
            "unique_id": "test.shop.not_null_orders_daily_id", "resource_type": "test",
            "name": "not_null_orders_daily_id", "package_name": "shop", "tags": [],
            "database": "db", "schema": "core", "alias": None,
            "depends_on": {"nodes": ["model.shop.orders_daily"]}, "config": {},
            "raw_code": "", "test_metadata": {"name": "not_null",
                                              "kwargs": {"column_name": "id"}}},
    },
    "sources": {}, "macros": {}, "child_map": {},
}


def compiled(work, asset):
    return yaml.safe_load((work / "target" / "assets" / f"{asset}.yaml").read_text())


def without(spec, *keys):
    return {key: value for key, value in spec.items() if key not in keys}


def test_the_resource_examples_compile_as_written(tmp_path, monkeypatch):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    monkeypatch.setenv("PATH", f"{FAKES / 'dbt'}{os.pathsep}{os.environ['PATH']}")
    files = example_files()
    assert "vesk.yaml" in files
    for path, text in files.items():
        (work / path).parent.mkdir(parents=True, exist_ok=True)
        (work / path).write_text(text, encoding="utf-8")
    resources = documents(files)
    origin = resources[("Origin", "shop")]["spec"]
    stand_in = work / origin["projectDir"] / "stand-in"
    stand_in.mkdir(parents=True)
    (stand_in / "manifest.json").write_text(json.dumps(MANIFEST), encoding="utf-8")
    # Assets of the test's own, so that the BigQuery and Snowflake connections are compiled too.
    (work / "resources" / "probes.yaml").write_text(
        doc("Asset", "on-bigquery", {"connection": "bigquery"}) + "---\n"
        + doc("Asset", "on-snowflake", {"connection": "snowflake"}), encoding="utf-8")

    # The README's assets, the Origin's model, the probes and the export's three.
    answer = json.loads(m.compile_assets("resources", "target", "."))
    assert (answer["nodes"], answer["edges"]) == (8, 1)

    # Each connection as compiled into an asset holds what the README writes (an identity is
    # not carried into the compiled file).
    for asset, name in (("orders", "warehouse"), ("on-bigquery", "bigquery"),
                        ("on-snowflake", "snowflake"), ("shop.orders_daily", "dbt-shop")):
        spec = without(resources[("Connection", name)]["spec"], "identity")
        assert_holds(compiled(work, asset)["connection"], {**spec, "name": name}, name)

    asset = resources[("Asset", "orders")]
    [entry] = asset["spec"]["onDrift"]
    out = compiled(work, "orders")
    assert_holds(out["metadata"], asset["metadata"], "orders.metadata")
    assert_holds(out["spec"], without(asset["spec"], "connection", "onDrift"), "orders.spec")
    [out_entry] = out["spec"]["onDrift"]
    assert (out_entry["conditionsRef"], out_entry["syncRefName"]) == (
        entry["conditions"], entry["sync"])
    values = {"asset.name": "orders", "asset.modelName": asset["spec"]["modelName"],
              **{f"sync.{key}": value for key, value in entry["with"].items()}}
    assert_holds(out_entry["conditions"],
                 expand(resources[("Conditions", entry["conditions"])]["spec"], values),
                 "orders.conditions")
    assert_holds(out_entry["sync"], expand(resources[("Sync", entry["sync"])]["spec"], values),
                 "orders.sync")

    generated = compiled(work, "shop.orders_daily")
    assert generated["spec"]["autoSync"] is origin["autoSync"]
    values = {"asset.modelName": "orders_daily",
              **{f"sync.{key}": value for key, value in origin["defaultSync"]["with"].items()}}
    [generated_entry] = generated["spec"]["onDrift"]
    assert generated_entry["syncRefName"] == origin["defaultSync"]["sync"]
    assert_holds(generated_entry["sync"],
                 expand(resources[("Sync", origin["defaultSync"]["sync"])]["spec"], values),
                 "shop.orders_daily.sync")
    # dbt compile ran, with the Origin's environment.
    assert (stand_in / "runs").read_bytes().split(b"\0")[1] == b"compile"
    environment = (stand_in / "env-1").read_bytes().decode().split("\0")
    assert {f"{k}={v}" for k, v in origin["env"].items()} <= set(environment)

    # The project file: its export section made the export's assets, with its interval and
    # time limit, and its state directory is where the log database goes.
    project = yaml.safe_load(files["vesk.yaml"])
    export_check = compiled(work, "vesk-export-sync_logs")["spec"]["onDrift"][0]["conditions"][0]
    assert (export_check["interval"], export_check["timeout"]) == (
        project["export"]["interval"], project["export"]["timeout"])
    (work / project["veskDir"]).mkdir()
    m.export_dry_run()
    assert (work / project["veskDir"] / "logs.db").exists()


def built_by(name, script):
    """The Conditions "{name}-checks", ready once the file `name` exists, and the Sync
    "{name}-sync" running `script` in sh."""
    return [doc("Conditions", f"{name}-checks", [{"type": "Command", "name": "built",
                                                   "run": ["test", "-e", name]}]),
            doc("Sync", f"{name}-sync", {"run": {"type": "Command", "args": ["sh", "-c", script]}})]


def test_the_sync_example_runs_the_syncs_of_drifted_assets_upstreams_first(tmp_path, monkeypatch,
                                                                            capsys):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    [example] = blocks(section("Syncing"), "python")
    (work / "resources").mkdir()
    # orders comes first by name, but its sync fails until raw_orders's has run.
    (work / "resources" / "orders.yaml").write_text("---\n".join([
        *built_by("orders", "test -e raw_orders && touch orders"),
        *built_by("raw_orders", "touch raw_orders"),
        doc("Asset", "orders", {"upstreams": ["raw_orders"],
                                "onDrift": [{"conditions": "orders-checks",
                                             "sync": "orders-sync"}]}),
        doc("Asset", "raw_orders", {"onDrift": [{"conditions": "raw_orders-checks",
                                                 "sync": "raw_orders-sync"}]})]))
    m.compile_assets("resources", "target")
    exec(example, {})
    assert capsys.readouterr().out == "raw_orders True\norders True\n"
    assert (work / "orders").exists()
    # Run again, the asset is ready: nothing is synced.
    exec(example, {})
    assert capsys.readouterr().out == ""


# Log rows as serve writes them: RFC 3339 UTC times with 0, 3, 6 or 9 fraction digits, and a
# lock wait, whose exit code and paths are null.
EVALUATE_ROWS = [
    ("e1", "has-rows", "orders", "SQL", "2024-03-05T10:00:00+00:00",
     "2024-03-05T10:00:01.250+00:00", "Ready", "", "2024-03-05"),
    ("e1", "loaded-recently", "orders", "Freshness", "2024-03-05T10:00:00+00:00",
     "2024-03-05T10:00:01.123456+00:00", "Drifted", "last updated 7200s ago, max age is 3600s",
     "2024-03-05"),
]
SYNC_ROWS = [
    ("x1", "run", "orders", "sync", "2024-03-05T10:00:02.123456789+00:00",
     "2024-03-05T10:00:09+00:00", 0, "/state/logs/orders/run.stdout",
     "/state/logs/orders/run.stderr", "2024-03-05"),
    ("x2", "lock_retry_1", "orders", "waiting", "2024-03-05T23:59:59.999+00:00",
     "2024-03-05T23:59:59.999+00:00", None, None, None, "2024-03-05"),
]


def test_the_duckdb_target_tables_receive_the_export(tmp_path, monkeypatch):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    monkeypatch.setenv("PATH", f"{FAKES / 'duckdb'}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    [create] = [b for b in blocks(section("Exporting the run history"), "sql")
                if b.startswith("-- DuckDB\n")]
    (work / "vesk.yaml").write_text(
        "veskDir: .vesk\nexport:\n  connection: warehouse\n  dataset: main\n", encoding="utf-8")
    (work / ".vesk").mkdir()
    (work / "resources").mkdir()
    (work / "resources" / "warehouse.yaml").write_text(
        doc("Connection", "warehouse", {"type": "duckdb", "path": "warehouse.duckdb"}))

    def query(text):
        out = subprocess.run(["duckdb", "warehouse.duckdb", text, "-json"], check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out) if out.strip() else []

    # Run as the README says: the block saved as a file.
    (work / "log-tables.sql").write_text(create, encoding="utf-8")
    subprocess.run(["duckdb", "warehouse.duckdb", "-f", "log-tables.sql"], check=True)
    m.export_dry_run()
    with sqlite3.connect(work / ".vesk" / "logs.db") as db:
        db.executemany("INSERT INTO evaluate_logs VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       EVALUATE_ROWS)
        db.executemany("INSERT INTO sync_logs VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", SYNC_ROWS)
        db.execute("INSERT INTO sync_evaluations VALUES ('x1', 'e1')")
    db.close()

    sent = [(r["table"], r["rows_exported"]) for r in json.loads(m.export_logs())]
    assert sent == [("evaluate_logs", 2), ("sync_logs", 2), ("sync_evaluations", 1)]
    assert query("SELECT * FROM evaluate_logs ORDER BY condition_name") == [
        {"evaluation_id": "e1", "condition_name": "has-rows", "asset_name": "orders",
         "condition_type": "SQL", "started_at": "2024-03-05 10:00:00",
         "finished_at": "2024-03-05 10:00:01.25", "result": "Ready", "detail": "",
         "date": "2024-03-05"},
        {"evaluation_id": "e1", "condition_name": "loaded-recently", "asset_name": "orders",
         "condition_type": "Freshness", "started_at": "2024-03-05 10:00:00",
         "finished_at": "2024-03-05 10:00:01.123456", "result": "Drifted",
         "detail": "last updated 7200s ago, max age is 3600s", "date": "2024-03-05"}]
    assert query("SELECT * FROM sync_logs ORDER BY execution_id") == [
        {"execution_id": "x1", "stage": "run", "asset_name": "orders", "sync_type": "sync",
         "started_at": "2024-03-05 10:00:02.123456", "finished_at": "2024-03-05 10:00:09",
         "exit_code": 0, "stdout_path": "/state/logs/orders/run.stdout",
         "stderr_path": "/state/logs/orders/run.stderr", "date": "2024-03-05"},
        {"execution_id": "x2", "stage": "lock_retry_1", "asset_name": "orders",
         "sync_type": "waiting", "started_at": "2024-03-05 23:59:59.999",
         "finished_at": "2024-03-05 23:59:59.999", "exit_code": None, "stdout_path": None,
         "stderr_path": None, "date": "2024-03-05"}]
    assert query("SELECT * FROM sync_evaluations") == [
        {"execution_id": "x1", "evaluation_id": "e1"}]
