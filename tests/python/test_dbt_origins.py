"""dbt Origins through the module: compiling projects with dbt Origins ("dbt compile" runs,
manifests expanded into assets, the cross-Origin relation check), the project directories of the
Origins, and "dbt debug". A stand-in `dbt` (tests/fakes/dbt) is put first on PATH; it is scripted
by, and records its runs in, the directory "stand-in" of the project directory it is given."""
import gzip
import json
import os
import pathlib

import pytest
import yaml

import _vesk_core as m

FAKE_DBT = pathlib.Path(__file__).resolve().parents[1] / "fakes" / "dbt"
MANIFEST_V12 = pathlib.Path(__file__).resolve().parents[1] / "data" / "dbt" / "manifest-v12.json.gz"


@pytest.fixture
def dbt_on_path(monkeypatch):
    monkeypatch.setenv("PATH", f"{FAKE_DBT}{os.pathsep}{os.environ.get('PATH', '')}")


class Project:
    """A dbt project directory scripted for the stand-in."""

    def __init__(self, path):
        self.path = path
        (path / "stand-in").mkdir(parents=True)

    def manifest(self, text):
        (self.path / "stand-in" / "manifest.json").write_text(text, encoding="utf-8")

    def answer(self, out="", err="", exit="0"):
        for name, text in (("stdout", out), ("stderr", err), ("exit", exit)):
            (self.path / "stand-in" / name).write_bytes(text.encode() if isinstance(text, str)
                                                         else text)

    def runs(self):
        record = self.path / "stand-in" / "runs"
        if not record.exists():
            return []
        fields = record.read_bytes().split(b"\0")[:-1]
        runs = []
        while fields:
            count = int(fields.pop(0))
            runs.append([f.decode() for f in fields[:count]])
            fields = fields[count:]
        return runs

    def env(self, run):
        entries = (self.path / "stand-in" / f"env-{run}").read_bytes().split(b"\0")[:-1]
        return dict(e.decode().split("=", 1) for e in entries)


def resource(kind, name, spec):
    return f"---\nkind: {kind}\napiVersion: vesk.dev/v1alpha1\nmetadata: {{name: {name}}}\nspec: {spec}\n"


def origin(name, project_dir, connection="dbt"):
    return resource("Origin", name,
                    f"{{type: DBT, connection: {connection}, projectDir: '{project_dir}'}}")


# --- list_dbt_origin_dirs ----------------------------------------------------------------------

def test_lists_origin_project_directories_in_load_order(tmp_path):
    resources = tmp_path / "resources"
    (resources / "b").mkdir(parents=True)
    (resources / "b" / "origins.yaml").write_text(origin("two", "dbt/two") + origin("three", "dbt/3"))
    (resources / "a.yaml").write_text(origin("one", "dbt/one") +
                                      resource("Connection", "dbt", "{type: dbt, profile: p}"))
    assert m.list_dbt_origin_dirs(str(resources)) == "dbt/one, dbt/two, dbt/3"


def test_lists_nothing_without_origins(tmp_path):
    (tmp_path / "c.yaml").write_text(resource("Connection", "dbt", "{type: dbt, profile: p}"))
    assert m.list_dbt_origin_dirs(str(tmp_path)) == ""


LOAD_ERRORS = [
    ("missing_directory", None,
     "failed to read assets directory: assets directory not found: {dir}"),
    ("lower_case_type",
     resource("Origin", "o", "{type: dbt, connection: c, projectDir: p}"),
     "failed to parse YAML: unknown variant `dbt`, expected `DBT`"),
    ("empty_project_dir", resource("Origin", "o", "{type: DBT, connection: c, projectDir: ''}"),
     "invalid spec for kind Origin: projectDir must not be empty"),
]


@pytest.mark.parametrize("text,message", [e[1:] for e in LOAD_ERRORS],
                         ids=[e[0] for e in LOAD_ERRORS])
def test_load_errors_raise(tmp_path, text, message):
    resources = tmp_path / "resources"
    if text is not None:
        resources.mkdir()
        (resources / "origin.yaml").write_text(text)
    with pytest.raises(RuntimeError) as raised:
        m.list_dbt_origin_dirs(str(resources))
    assert raised.value.args == (message.format(dir=resources),)


def test_listing_runs_no_dbt(tmp_path, dbt_on_path):
    project = Project(tmp_path / "shop")
    (tmp_path / "o.yaml").write_text(origin("shop", project.path))
    assert m.list_dbt_origin_dirs(str(tmp_path)) == str(project.path)
    assert project.runs() == []


# --- run_dbt_debug -----------------------------------------------------------------------------

def test_debug_passes_its_arguments_and_the_whole_environment(tmp_path, dbt_on_path, monkeypatch):
    monkeypatch.setenv("VESK_TEST_HOST_VALUE", "seen by dbt debug")
    project = Project(tmp_path / "shop")
    assert m.run_dbt_debug(str(project.path), "jaffle", None) is None
    assert m.run_dbt_debug(str(project.path), "jaffle", "prod") is None
    assert project.runs() == [
        ["debug", "--project-dir", str(project.path), "--profile", "jaffle"],
        ["debug", "--project-dir", str(project.path), "--profile", "jaffle", "--target", "prod"],
    ]
    assert project.env(1)["VESK_TEST_HOST_VALUE"] == "seen by dbt debug"


DEBUG_FAILURES = [
    ("exit_code", "\n Connection test: [ERROR]\n\n", "not shown", "1",
     "dbt debug failed: Connection test: [ERROR]"),
    ("killed", "checking...", "", "KILL", "dbt debug failed: checking..."),
    ("nothing_printed", "", "only on standard error", "2", "dbt debug failed: "),
    ("undecodable_output", b"bad \xff byte", "", "1", "dbt debug failed: bad \ufffd byte"),
]


@pytest.mark.parametrize("out,err,exit,message", [f[1:] for f in DEBUG_FAILURES],
                         ids=[f[0] for f in DEBUG_FAILURES])
def test_debug_failures_carry_standard_output(tmp_path, dbt_on_path, out, err, exit, message):
    project = Project(tmp_path / "shop")
    project.answer(out, err, exit)
    with pytest.raises(RuntimeError) as raised:
        m.run_dbt_debug(str(project.path), "p", None)
    assert raised.value.args == (message,)


def test_debug_without_dbt(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(RuntimeError) as raised:
        m.run_dbt_debug(str(tmp_path), "p", "dev")
    assert raised.value.args == ("dbt command not found",)


# --- compile_assets ----------------------------------------------------------------------------

@pytest.fixture
def in_tmp(tmp_path, monkeypatch, dbt_on_path):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def write_resources(root, *documents):
    resources = root / "resources"
    resources.mkdir(exist_ok=True)
    (resources / "resources.yaml").write_text("".join(documents), encoding="utf-8")


def compiled(root, name):
    return yaml.safe_load((root / "target" / "assets" / f"{name}.yaml").read_text(encoding="utf-8"))


def asset_names(root):
    return sorted(p.name[:-len(".yaml")] for p in (root / "target" / "assets").iterdir())


DBT_CONNECTION = resource("Connection", "dbt",
                          "{type: dbt, profile: jaffle, target: dev, profilesDir: /etc/dbt}")


def node(kind, name, depends_on=(), tags=(), metadata=False, database="db", schema="core",
         alias=None, package="shop"):
    record = {"unique_id": f"{kind}.{package}.{name}", "resource_type": kind, "name": name,
              "package_name": package, "tags": list(tags), "database": database,
              "schema": schema, "alias": alias, "depends_on": {"nodes": list(depends_on)},
              "config": {"materialized": "table"}, "raw_code": "select 1"}
    if metadata:
        record["test_metadata"] = {"name": "not_null", "kwargs": {"column_name": "id"}}
    return record


def source_table(source_name, name, database="db", schema="raw", identifier=None, tags=()):
    return {"unique_id": f"source.shop.{source_name}.{name}", "name": name,
            "source_name": source_name, "database": database, "schema": schema,
            "identifier": identifier, "tags": list(tags)}


def manifest_json(nodes=(), sources=()):
    return json.dumps({"metadata": {"dbt_schema_version": "v12"},
                       "nodes": {n["unique_id"]: n for n in nodes},
                       "sources": {s["unique_id"]: s for s in sources},
                       "macros": {}, "child_map": {}})


def dbt_args(project_dir):
    return ["--project-dir", project_dir, "--profiles-dir", "/etc/dbt", "--profile", "jaffle",
            "--target", "dev"]


def test_compile_runs_dbt_compile_in_a_clean_environment(in_tmp, monkeypatch):
    monkeypatch.setenv("VESK_TEST_SECRET", "never reaches dbt compile")
    project = Project(in_tmp / "shop")
    project.manifest(manifest_json())
    write_resources(in_tmp, DBT_CONNECTION, resource(
        "Origin", "shop",
        "{type: DBT, connection: dbt, projectDir: shop, env: {DBT_HOME: '${HOME}/dbt', X: y}}"))
    assert m.compile_assets("resources", "target") == '{"edges":0,"nodes":0,"target":"target"}'
    assert project.runs() == [["compile", "--project-dir", "shop", "--profile", "jaffle",
                               "--target", "dev", "--profiles-dir", "/etc/dbt"]]
    expected = {name: os.environ[name] for name in
                ("PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR")
                if name in os.environ}
    expected.update({"DBT_HOME": os.environ["HOME"] + "/dbt", "X": "y"})
    assert project.env(1) == expected


def test_a_manifest_written_by_dbt_compiles_exactly(in_tmp):
    project = Project(in_tmp / "shop")
    project.manifest(gzip.decompress(MANIFEST_V12.read_bytes()).decode("utf-8"))
    write_resources(in_tmp, DBT_CONNECTION,
                    resource("Origin", "shop", "{type: DBT, connection: dbt, projectDir: shop}"))
    assert m.compile_assets("resources", "target") == '{"edges":0,"nodes":3,"target":"target"}'
    assert asset_names(in_tmp) == ["shop.metricflow_time_spine", "shop.my_model",
                                   "shop.my_source.my_table"]
    connection = {"type": "dbt", "name": "dbt", "profile": "jaffle", "target": "dev",
                  "profilesDir": "/etc/dbt", "dbtCloudCredentialsFile": None}

    def command(name):
        return {"type": "Command", "name": f"dbt-test-{name}",
                "run": ["dbt", "test", "--select", name, *dbt_args("shop")],
                "interval": None, "env": {}, "evaluateCacheTtl": None}

    assert compiled(in_tmp, "shop.my_model") == {
        "apiVersion": "vesk.dev/v1alpha1", "kind": "Asset",
        "metadata": {"name": "shop.my_model"},
        "spec": {
            "onDrift": [{
                # The singular test "just_my" carries no test metadata: no condition.
                "conditions": [command("check_nothing_my_model_"),
                               command("not_null_my_model_id")],
                "conditionsRef": "dbt-tests-shop.my_model",
                "sync": {"pre": None, "post": None,
                         "run": {"type": "Command", "env": {},
                                 "args": ["dbt", "run", "--select", "my_model",
                                          *dbt_args("shop")]}},
                "syncRefName": "shop-dbt-run"}],
            "autoSync": True, "modelName": "my_model"},
        "connection": connection}
    for name, model_name in (("shop.metricflow_time_spine", "metricflow_time_spine"),
                             ("shop.my_source.my_table", "shop.my_source.my_table")):
        assert compiled(in_tmp, name) == {
            "apiVersion": "vesk.dev/v1alpha1", "kind": "Asset", "metadata": {"name": name},
            "spec": {"autoSync": True, "modelName": model_name}, "connection": connection}


def test_labels_upstreams_conditions_and_syncs(in_tmp):
    project = Project(in_tmp / "shop")
    project.manifest(manifest_json(
        nodes=[node("model", "orders", depends_on=["source.shop.raw.orders", "model.shop.stg",
                                                   "seed.shop.countries"],
                    tags=["daily", "finance", "daily"]),
               node("model", "stg"),
               node("seed", "countries"),
               node("test", "unique_orders_id", depends_on=["model.shop.orders"], metadata=True),
               node("test", "not_null_raw_id", depends_on=["source.shop.raw.orders"],
                    metadata=True)],
        sources=[source_table("raw", "orders", tags=["landing"])]))
    write_resources(
        in_tmp, DBT_CONNECTION,
        resource("Origin", "shop", "{type: DBT, connection: dbt, projectDir: shop, "
                                   "autoSync: false, defaultSync: {sync: build, with: {mode: full}}}"),
        resource("Sync", "build", "{run: {type: Command, args: [make, '{{ sync.mode }}', "
                                  "'{{ asset.modelName }}']}}"))
    assert m.compile_assets("resources", "target") == '{"edges":2,"nodes":3,"target":"target"}'
    graph = json.loads((in_tmp / "target" / "graph.json").read_text(encoding="utf-8"))
    assert graph["edges"] == [{"from": "shop.raw.orders", "to": "shop.orders"},
                              {"from": "shop.stg", "to": "shop.orders"}]
    assert {n["name"]: n.get("labels") for n in graph["nodes"]} == {
        "shop.orders": {"dbt/daily": "", "dbt/finance": ""}, "shop.raw.orders": {"dbt/landing": ""},
        "shop.stg": None}

    orders = compiled(in_tmp, "shop.orders")
    assert orders["spec"]["upstreams"] == ["shop.raw.orders", "shop.stg"]
    assert orders["spec"]["autoSync"] is False
    [entry] = orders["spec"]["onDrift"]
    assert entry["conditionsRef"] == "dbt-tests-shop.orders"
    assert [c["run"] for c in entry["conditions"]] == [
        ["dbt", "test", "--select", "unique_orders_id", *dbt_args("shop")]]
    assert (entry["syncRefName"], entry["sync"]["run"]["args"]) == ("build",
                                                                    ["make", "full", "orders"])
    # A tested source table pairs its tests with the no-op sync.
    [source_entry] = compiled(in_tmp, "shop.raw.orders")["spec"]["onDrift"]
    assert [c["name"] for c in source_entry["conditions"]] == ["dbt-test-not_null_raw_id"]
    assert (source_entry["syncRefName"], source_entry["sync"]["run"]["args"]) == (
        "vesk-skip-sync", ["true"])


def two_origins(root, manifest_a, manifest_b):
    for name, text in (("a", manifest_a), ("b", manifest_b)):
        Project(root / name).manifest(text)
    write_resources(root, DBT_CONNECTION,
                    resource("Origin", "A", "{type: DBT, connection: dbt, projectDir: a}"),
                    resource("Origin", "B", "{type: DBT, connection: dbt, projectDir: b}"))


def test_two_origins_with_tested_sources_compile(in_tmp):
    def tested_source(model):
        return manifest_json(
            nodes=[node("model", model, depends_on=["source.shop.raw.events"]),
                   node("test", "not_null_events", depends_on=["source.shop.raw.events"],
                        metadata=True)],
            sources=[source_table("raw", "events")])
    two_origins(in_tmp, tested_source("orders"), tested_source("customers"))
    assert m.compile_assets("resources", "target") == '{"edges":2,"nodes":4,"target":"target"}'
    for name in ("A.raw.events", "B.raw.events"):
        assert compiled(in_tmp, name)["spec"]["onDrift"][0]["syncRefName"] == "vesk-skip-sync"


def test_sources_are_redirected_to_the_models_of_other_origins(in_tmp):
    two_origins(
        in_tmp,
        manifest_json(nodes=[node("model", "orders", database="Analytics", schema="Core")]),
        manifest_json(nodes=[node("model", "report", depends_on=["source.shop.upstream.orders"])],
                      sources=[source_table("upstream", "orders", database="analytics",
                                            schema="CORE")]))
    (in_tmp / "resources" / "mine.yaml").write_text(resource(
        "Asset", "dashboard", "{upstreams: [B.upstream.orders, B.report]}"))
    assert m.compile_assets("resources", "target") == '{"edges":3,"nodes":3,"target":"target"}'
    assert asset_names(in_tmp) == ["A.orders", "B.report", "dashboard"]
    assert compiled(in_tmp, "B.report")["spec"]["upstreams"] == ["A.orders"]
    assert compiled(in_tmp, "dashboard")["spec"]["upstreams"] == ["A.orders", "B.report"]


def test_a_relation_written_by_two_origins_is_refused(in_tmp):
    two_origins(
        in_tmp,
        manifest_json(nodes=[node("model", "orders", database="Analytics", schema="Core")]),
        manifest_json(nodes=[node("model", "orders_v2", database="analytics", schema="core",
                                  alias="ORDERS")]))
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets("resources", "target")
    assert raised.value.args == ("origin expansion failed: Relation analytics.core.orders is "
                                 "output by models in multiple Origins: A, B",)
    assert not (in_tmp / "target").exists()


FAILURES = [
    ("exit_code", {"err": "  \nCompilation Error in model orders\n", "exit": "2"}, None, {},
     "origin expansion failed: dbt compile exited with exit status: 2: Compilation Error in "
     "model orders"),
    ("error_printed_on_standard_output", {"out": "Encountered an error:\nbad ref\n", "exit": "1"},
     None, {}, "origin expansion failed: dbt compile exited with exit status: 1: Encountered an "
               "error:\nbad ref"),
    ("killed", {"exit": "KILL"}, None, {},
     "origin expansion failed: dbt compile exited with signal: 9 (SIGKILL): "),
    ("no_manifest", {}, None, {},
     "failed to read assets directory: failed to read shop/target/manifest.json: No such file or "
     "directory (os error 2)"),
    ("broken_manifest", {}, '{"nodes": {"m": {"unique_id": 1}}}', {},
     "manifest.json parse error: invalid type: integer `1`, expected a string at line 1 column 31"),
    ("manifest_without_nodes", {}, '{"sources": {}}', {},
     "manifest.json parse error: missing field `nodes` at line 1 column 15"),
    ("manifest_not_json", {}, "<html>", {},
     "manifest.json parse error: syntax error while parsing value - invalid literal at line 1 "
     "column 1"),
    ("undefined_variable", {}, None, {"TOKEN": "${VESK_TEST_UNDEFINED}"},
     "origin expansion failed: env resolution error: undefined environment variable "
     "'VESK_TEST_UNDEFINED' referenced in ${...} template"),
    ("dbt_not_found", {}, None, {"PATH": "/nonexistent"},
     "origin expansion failed: failed to execute dbt: No such file or directory (os error 2)"),
]


@pytest.mark.parametrize("answer,manifest,env,message", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
def test_failing_runs_and_manifests_raise_and_write_nothing(in_tmp, answer, manifest, env,
                                                            message):
    project = Project(in_tmp / "shop")
    project.answer(**answer)
    if manifest is not None:
        project.manifest(manifest)
    env_text = ", ".join(f"{k}: '{v}'" for k, v in env.items())
    write_resources(in_tmp, DBT_CONNECTION, resource(
        "Origin", "shop", f"{{type: DBT, connection: dbt, projectDir: shop, env: {{{env_text}}}}}"))
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets("resources", "target")
    assert raised.value.args == (message,)
    assert not (in_tmp / "target").exists()
