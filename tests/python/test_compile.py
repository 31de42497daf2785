"""compile_assets through the module: the answer, the compiled target it writes, and the errors
it raises, on small projects written into a fresh directory."""
import json
import os
import shutil
import subprocess
import sys

import pytest
import yaml

import _vesk_core as m

API = "apiVersion: vesk.dev/v1alpha1\n"
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def doc(kind, name, spec, labels=None):
    metadata = {"name": name}
    if labels:
        metadata["labels"] = labels
    return API + f"kind: {kind}\nmetadata: {json.dumps(metadata)}\nspec: {json.dumps(spec)}\n"


def write_project(root, *documents, name="resources.yaml"):
    resources = root / "resources"
    resources.mkdir(exist_ok=True)
    (resources / name).write_text("---\n".join(documents), encoding="utf-8")
    return resources


def asset_files(target):
    return sorted(os.listdir(target / "assets"))


SQL = {"type": "SQL", "name": "has-rows", "query": "select count(*) > 0 from orders"}
BUILD = {"run": {"type": "Command", "args": ["dbt", "run", "-s", "{{ asset.modelName }}"]}}


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_answer_and_graph_json(in_tmp):
    write_project(in_tmp,
                  doc("Asset", "orders", {"upstreams": ["raw_orders"]},
                      labels={"team": "sales", "layer": "mart"}),
                  doc("Asset", "raw_orders", {}),
                  doc("Asset", "Zeta", {"upstreams": ["raw_orders", "orders"]}))
    answer = m.compile_assets("resources", "target")
    assert answer == '{"edges":3,"nodes":3,"target":"target"}'
    assert (in_tmp / "target" / "graph.json").read_text(encoding="utf-8") == (
        '{\n'
        '  "nodes": [\n'
        '    {\n      "name": "Zeta",\n      "kind": "Asset"\n    },\n'
        '    {\n      "name": "orders",\n      "kind": "Asset",\n'
        '      "labels": {\n        "layer": "mart",\n        "team": "sales"\n      }\n    },\n'
        '    {\n      "name": "raw_orders",\n      "kind": "Asset"\n    }\n'
        '  ],\n'
        '  "edges": [\n'
        '    {\n      "from": "orders",\n      "to": "Zeta"\n    },\n'
        '    {\n      "from": "raw_orders",\n      "to": "Zeta"\n    },\n'
        '    {\n      "from": "raw_orders",\n      "to": "orders"\n    }\n'
        '  ]\n'
        '}')
    assert asset_files(in_tmp / "target") == ["Zeta.yaml", "orders.yaml", "raw_orders.yaml"]


def test_target_is_answered_as_passed(tmp_path):
    write_project(tmp_path, doc("Asset", "a", {}))
    target = str(tmp_path / "nested" / ".." / "target")
    assert json.loads(m.compile_assets(str(tmp_path / "resources"), target)) == {
        "edges": 0, "nodes": 1, "target": target}


def test_compiled_file_reads_back_with_pyyaml(in_tmp):
    write_project(
        in_tmp,
        doc("Asset", "orders", {
            "connection": "wh", "upstreams": ["raw"], "autoSync": False,
            "evaluateCacheTtl": "90s", "modelName": "stg_orders",
            "onDrift": [{"conditions": "checks", "sync": "build", "with": {"mode": "full"}}]},
            labels={"tier": "1"}),
        doc("Asset", "raw", {}),
        doc("Conditions", "checks", [
            {"type": "SQL", "name": "true", "query": "select 1", "timeout": "30s"},
            {"type": "Freshness", "name": "fresh", "maxAge": "1h", "interval": "10m",
             "column": "loaded_at", "checkAt": "0 6 * * *"},
            {"type": "Command", "name": "cmd", "run": ["check", "{{ asset.name }}"],
             "env": {"B": "2", "A": "null"}, "identity": "id"}]),
        doc("Sync", "build", {"pre": {"type": "Command", "args": ["prep", "{{ sync.mode }}"]},
                              "run": BUILD["run"], "timeout": "10m", "identity": "id"}),
        doc("Connection", "wh", {"type": "bigquery", "project": "123", "dataset": "d",
                                 "timeout": "1m", "identity": "id"}),
        doc("Identity", "id", {"type": "env", "env": {"SECRET": "never-written"}}))
    m.compile_assets("resources", "target")
    text = (in_tmp / "target" / "assets" / "orders.yaml").read_text(encoding="utf-8")
    assert "never-written" not in text
    assert yaml.safe_load(text) == {
        "apiVersion": "vesk.dev/v1alpha1",
        "kind": "Asset",
        "metadata": {"name": "orders", "labels": {"tier": "1"}},
        "spec": {
            "upstreams": ["raw"],
            "onDrift": [{
                "conditions": [
                    {"type": "SQL", "name": "true", "query": "select 1", "interval": None,
                     "evaluateCacheTtl": None, "timeout": "30s"},
                    {"type": "Freshness", "name": "fresh", "maxAge": "1h", "interval": "10m",
                     "checkAt": "0 6 * * *", "column": "loaded_at", "evaluateCacheTtl": None},
                    {"type": "Command", "name": "cmd", "run": ["check", "orders"],
                     "interval": None, "env": {"A": "null", "B": "2"}, "evaluateCacheTtl": None,
                     "identity": "id"}],
                "conditionsRef": "checks",
                "sync": {
                    "pre": {"type": "Command", "args": ["prep", "full"], "env": {}},
                    "run": {"type": "Command", "args": ["dbt", "run", "-s", "stg_orders"],
                            "env": {}},
                    "post": None, "identity": "id", "timeout": "10m"},
                "syncRefName": "build"}],
            "autoSync": False,
            "evaluateCacheTtl": "90s",
            "modelName": "stg_orders"},
        "connection": {"type": "bigquery", "name": "wh", "project": "123", "dataset": "d",
                       "executionProject": None, "method": None, "keyfile": None,
                       "timeout": "1m", "location": None},
    }
    assert yaml.safe_load((in_tmp / "target" / "assets" / "raw.yaml").read_text()) == {
        "apiVersion": "vesk.dev/v1alpha1", "kind": "Asset", "metadata": {"name": "raw"},
        "spec": {"autoSync": True, "modelName": "raw"}}
    # The same project compiles to the same bytes.
    m.compile_assets("resources", "target")
    assert (in_tmp / "target" / "assets" / "orders.yaml").read_text(encoding="utf-8") == text


def test_compiled_files_read_back_with_our_reader(in_tmp):
    """list_resources parses every compiled file with the module's own reader."""
    write_project(
        in_tmp,
        doc("Asset", "orders", {"upstreams": ["raw", "raw"], "autoSync": False,
                                "connection": "wh",
                                "onDrift": [{"conditions": "checks", "sync": "build"}]},
            labels={"tier": "1", "null": "~"}),
        doc("Asset", "raw", {}),
        doc("Conditions", "checks", [dict(SQL, name="42"), dict(SQL, name="true")]),
        doc("Sync", "build", BUILD),
        doc("Connection", "wh", {"type": "duckdb", "path": "w.duckdb"}))
    m.compile_assets("resources", "target")
    listing = json.loads(m.list_resources("target", ["Asset", "Connection", "Conditions", "Sync"]))
    assert listing == {
        "assets": [
            {"name": "orders", "labels": {"null": "~", "tier": "1"}, "upstreams": ["raw", "raw"],
             "autoSync": False, "onDrift": [{"conditions": "checks", "sync": "build"}]},
            {"name": "raw", "autoSync": True, "onDrift": []}],
        "connections": [{"name": "wh"}],
        "conditions": [{"name": "checks", "conditionNames": ["42", "true"]}],
        "syncs": [{"name": "build"}],
    }


def test_one_sync_expanded_per_asset_and_entry(in_tmp):
    write_project(
        in_tmp,
        doc("Asset", "orders", {"onDrift": [{"conditions": "c", "sync": "s",
                                             "with": {"table": "orders_v2"}}]}),
        doc("Asset", "customers", {"modelName": "dim_customers",
                                   "onDrift": [{"conditions": "c", "sync": "s"}]}),
        doc("Conditions", "c", [{"type": "Command", "name": "n",
                                 "run": ["test", "{{ asset.name }}", "{{ sync.table }}"]}]),
        doc("Sync", "s", {"run": {"type": "Command", "args": [
            "load", "{{ asset.name }}", "{{ asset.modelName }}", "{{ sync.table }}"]}}))
    m.compile_assets("resources", "target")

    def entry(name):
        text = (in_tmp / "target" / "assets" / f"{name}.yaml").read_text(encoding="utf-8")
        return yaml.safe_load(text)["spec"]["onDrift"][0]

    assert entry("orders")["sync"]["run"]["args"] == ["load", "orders", "orders", "orders_v2"]
    assert entry("orders")["conditions"][0]["run"] == ["test", "orders", "orders_v2"]
    assert entry("customers")["sync"]["run"]["args"] == [
        "load", "customers", "dim_customers", "{{ sync.table }}"]
    assert entry("customers")["conditions"][0]["run"] == ["test", "customers", "{{ sync.table }}"]


def test_two_assets_of_one_name_merge(in_tmp):
    write_project(
        in_tmp,
        doc("Asset", "orders", {"upstreams": ["raw"], "onDrift": [
            {"conditions": "first", "sync": "s"},
            {"conditions": "last", "sync": "s", "mergePosition": "afterOrigin"}]}),
        doc("Asset", "raw", {}),
        doc("Conditions", "first", [dict(SQL, name="a")]),
        doc("Conditions", "middle", [dict(SQL, name="b")]),
        doc("Conditions", "last", [dict(SQL, name="c")]),
        doc("Sync", "s", BUILD))
    # The second Asset of the name lives in another file, read after the first.
    write_project(in_tmp, doc("Asset", "orders", {
        "upstreams": [], "autoSync": False, "onDrift": [{"conditions": "middle", "sync": "s"}]}),
        name="zz-more.yaml")
    assert json.loads(m.compile_assets("resources", "target"))["edges"] == 1
    spec = yaml.safe_load((in_tmp / "target" / "assets" / "orders.yaml").read_text())["spec"]
    assert [e["conditionsRef"] for e in spec["onDrift"]] == ["first", "middle", "last"]
    assert spec["upstreams"] == ["raw"]
    assert spec["autoSync"] is True


def test_error_lines_in_order_identities_assets_cycles(in_tmp):
    write_project(
        in_tmp,
        doc("Asset", "b", {"upstreams": ["a"]}),
        doc("Asset", "a", {"upstreams": ["b"]}),
        doc("Asset", "orders", {"upstreams": ["missing"], "connection": "nowhere",
                                "onDrift": [{"conditions": "gone", "sync": "s"},
                                            {"conditions": "c", "sync": "gone"}]}),
        doc("Asset", "other", {"onDrift": [{"conditions": "c", "sync": "s"},
                                           {"conditions": "c", "sync": "s"}]}),
        doc("Conditions", "c", [SQL]),
        doc("Sync", "s", {"run": {"type": "Command", "args": ["x"], "identity": "sync-id"}}),
        doc("Connection", "wh", {"type": "duckdb", "path": "w.duckdb", "identity": "conn-id"}))
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets("resources", "target")
    assert raised.value.args == ("\n".join([
        "unresolved reference: Identity 'sync-id' not found",
        "unresolved reference: Identity 'conn-id' not found",
        "unresolved reference: Asset 'missing' not found",
        "unresolved reference: Conditions 'gone' not found",
        "unresolved reference: Sync 'gone' not found",
        "unresolved reference: Connection 'nowhere' not found",
        "invalid spec for kind Asset: on_drift contains duplicate condition name 'has-rows'",
        "dependency cycle detected involving 'a'",
        "dependency cycle detected involving 'b'",
    ]),)
    assert not (in_tmp / "target").exists()


def test_a_cycle_alone_is_its_own_message(in_tmp):
    write_project(in_tmp, doc("Asset", "a", {"upstreams": ["a"]}))
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets("resources", "target")
    assert raised.value.args == ("dependency cycle detected involving 'a'",)


def test_export_resources_only_with_a_project_directory(in_tmp):
    write_project(in_tmp, doc("Asset", "orders", {}))
    (in_tmp / "vesk.yaml").write_text(
        "export:\n  connection: wh\n  dataset: logs\n  interval: 90m\n  timeout: 2m\n")
    assert m.compile_assets("resources", "target") == '{"edges":0,"nodes":1,"target":"target"}'
    assert asset_files(in_tmp / "target") == ["orders.yaml"]

    assert m.compile_assets("resources", "target", ".") == (
        '{"edges":0,"nodes":4,"target":"target"}')
    assert asset_files(in_tmp / "target") == [
        "orders.yaml", "vesk-export-evaluate_logs.yaml", "vesk-export-sync_evaluations.yaml",
        "vesk-export-sync_logs.yaml"]
    spec = yaml.safe_load(
        (in_tmp / "target" / "assets" / "vesk-export-sync_logs.yaml").read_text())["spec"]
    assert spec["onDrift"] == [{
        "conditions": [{
            "type": "Command", "name": "unexported-rows",
            "run": ["sh", "-c",
                    "out=$(vesk export --select sync_logs --dry-run) && printf '%s' \"$out\" "
                    "| jq -e -s 'length == 1 and (.[0] | type == \"array\" and any(.[]; "
                    "type == \"object\" and .table == \"sync_logs\" and .count == 0))'"],
            "interval": "1h 30m", "env": {}, "evaluateCacheTtl": None, "timeout": "2m"}],
        "conditionsRef": "vesk-export-drift",
        "sync": {"pre": None, "run": {"type": "Command",
                                      "args": ["vesk", "export", "--select", "sync_logs"],
                                      "env": {}, "timeout": "2m"},
                 "post": None},
        "syncRefName": "vesk-export"}]

    # A project directory without a project file compiles with the defaults.
    (in_tmp / "elsewhere").mkdir()
    assert json.loads(m.compile_assets("resources", "target", project_dir="elsewhere")) == {
        "edges": 0, "nodes": 1, "target": "target"}
    assert asset_files(in_tmp / "target") == ["orders.yaml"]


def test_broken_project_file_stops_before_compiling(in_tmp):
    write_project(in_tmp, doc("Asset", "orders", {"upstreams": ["orders"]}))
    (in_tmp / "vesk.yaml").write_text("lockTtlSeconds: 1\nlockTtlSeconds: 2\n")
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets("resources", "target", project_dir=".")
    assert raised.value.args == ("yaml parse error: duplicate field `lockTtlSeconds`",)
    assert not (in_tmp / "target").exists()


def test_files_of_removed_assets_go(in_tmp):
    write_project(in_tmp, doc("Asset", "a", {}), doc("Asset", "b", {}))
    m.compile_assets("resources", "target")
    (in_tmp / "target" / "assets" / "README.txt").write_text("not a compiled file")
    write_project(in_tmp, doc("Asset", "a", {}))
    assert m.compile_assets("resources", "target") == '{"edges":0,"nodes":1,"target":"target"}'
    assert asset_files(in_tmp / "target") == ["README.txt", "a.yaml"]


def test_failed_resolution_writes_nothing(in_tmp):
    write_project(in_tmp, doc("Asset", "a", {}), doc("Asset", "b", {}))
    m.compile_assets("resources", "target")
    before = {p: p.read_bytes() for p in (in_tmp / "target").rglob("*") if p.is_file()}

    write_project(in_tmp, doc("Asset", "a", {"upstreams": ["b"]}), doc("Asset", "c", {}),
                  doc("Asset", "b", {"upstreams": ["nope"]}))
    with pytest.raises(RuntimeError, match="^unresolved reference: Asset 'nope' not found$"):
        m.compile_assets("resources", "target")
    after = {p: p.read_bytes() for p in (in_tmp / "target").rglob("*") if p.is_file()}
    assert after == before


def test_missing_resources_directory(in_tmp):
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets("no-such-dir", "target")
    assert raised.value.args == (
        "failed to read assets directory: assets directory not found: no-such-dir",)


def test_bundled_example_compiles(tmp_path):
    project = tmp_path / "examples"
    shutil.copytree(EXAMPLES, project, ignore=shutil.ignore_patterns("target", ".vesk"))
    target = str(tmp_path / "target")
    answer = m.compile_assets(str(project / "resources"), target, project_dir=str(project))
    # Five assets of its own and three that its export section adds.
    assert json.loads(answer) == {"edges": 4, "nodes": 8, "target": target}
    assert sorted(os.listdir(tmp_path / "target" / "assets"))[-3:] == [
        "vesk-export-evaluate_logs.yaml", "vesk-export-sync_evaluations.yaml",
        "vesk-export-sync_logs.yaml"]
    export = yaml.safe_load(
        (tmp_path / "target" / "assets" / "customer_revenue_csv.yaml").read_text())
    entry = export["spec"]["onDrift"][0]
    assert entry["conditions"][0]["run"] == ["test", "-s", "exports/customer_revenue.csv"]
    assert entry["sync"]["run"]["args"][-1] == (
        "COPY customer_revenue TO 'exports/customer_revenue.csv' (HEADER, DELIMITER ',')")
    assert export["connection"] == {"type": "duckdb", "name": "warehouse",
                                    "path": "warehouse.duckdb"}


def snapshot(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


class Link:
    """A symbolic link to `to`, in a table of files."""

    def __init__(self, to):
        self.to = to


def lay_out(root, files):
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, Link):
            os.symlink(content.to, root / name)
        else:
            (root / name).write_text(content, encoding="utf-8")


INSIDE = "target directory '{}' lies inside the resources directory '{}': its compiled files " \
         "would be read as resources"
ASSETS_AB = doc("Asset", "a", {}) + "---\n" + doc("Asset", "b", {"upstreams": ["a"]})
USER_LAYOUTS = [
    # (name, user files, resources_dir, target_dir, error of the first compile or None)
    pytest.param({"assets/project.yaml": ASSETS_AB, "assets/README.md": "notes",
                  "assets/c.yml": doc("Asset", "c", {})},
                 "assets", ".",
                 "target directory '.' is reached from the resources directory 'assets' through "
                 "'assets': its compiled files would be read as resources",
                 id="resources_named_assets_target_dot"),
    pytest.param({"res/main.yaml": ASSETS_AB, "res/assets/extra.yaml": doc("Asset", "c", {}),
                  "res/assets/notes.txt": "notes"},
                 "res", "res",
                 "target directory 'res' is the resources directory 'res': its compiled files "
                 "would be read as resources", id="resources_with_assets_subdirectory_as_target"),
    pytest.param({"res/main.yaml": ASSETS_AB, "out/assets/b.yaml": doc("Asset", "c", {}),
                  "res/linked.yaml": Link("../out/assets/b.yaml")},
                 "res", "out",
                 "output conflict: compiled file 'out/assets/b.yaml' would replace resource "
                 "file 'res/linked.yaml'", id="compiled_name_is_a_resource_file"),
    pytest.param({"res/main.yaml": ASSETS_AB, "out/assets/b.yaml": doc("Asset", "c", {}),
                  "res/linked": Link("../out/assets")},
                 "res", "out",
                 "target directory 'out' is reached from the resources directory 'res' through "
                 "'res/linked': its compiled files would be read as resources",
                 id="compiled_assets_directory_among_the_resources"),
]


# Compiling twice: the second compilation also meets the first one's output among its resources.
# Whatever it decides, the user's files stay byte for byte.
@pytest.mark.parametrize("files,resources,target,error", USER_LAYOUTS)
def test_user_files_in_the_target_stay(in_tmp, files, resources, target, error):
    lay_out(in_tmp, files)
    before = snapshot(in_tmp)
    if error is None:
        m.compile_assets(resources, target)
    else:
        with pytest.raises(RuntimeError) as raised:
            m.compile_assets(resources, target)
        assert raised.value.args == (error,)
        assert snapshot(in_tmp) == before
    try:
        m.compile_assets(resources, target)
    except RuntimeError:
        pass
    after = snapshot(in_tmp)
    assert {name: after.get(name) for name in before} == before


# A target among the resources would be read back as resources by the next compilation, which
# then fails on its own output; it is refused before anything is read or written, however the
# paths reach the resources directory. A resources directory inside the target is fine.
@pytest.mark.parametrize("files,resources,target,error", [
    pytest.param({}, "resources", "resources/compiled/deeper",
                 INSIDE.format("resources/compiled/deeper", "resources"), id="below"),
    pytest.param({"elsewhere/x": ""}, "resources", "elsewhere/../resources/t",
                 INSIDE.format("elsewhere/../resources/t", "resources"), id="dot_dot"),
    pytest.param({}, "resources/", "./resources/./t/",
                 INSIDE.format("./resources/./t/", "resources/"), id="dots_and_slashes"),
    pytest.param({"linked": Link("resources")}, "resources", "linked/t",
                 INSIDE.format("linked/t", "resources"), id="target_through_a_link"),
    pytest.param({"linked": Link("resources")}, "linked", "resources/t",
                 INSIDE.format("resources/t", "linked"), id="resources_through_a_link"),
    pytest.param({"out": Link("resources")}, "resources", "out",
                 "target directory 'out' is the resources directory 'resources': its compiled "
                 "files would be read as resources", id="link_to_the_resources"),
    # The kernel follows a link after ".." even when the directory before it is still to be
    # made: "nonexist/.." is the current directory once "nonexist" exists.
    pytest.param({"reslink": Link("resources")}, "resources", "nonexist/../reslink/t",
                 INSIDE.format("nonexist/../reslink/t", "resources"),
                 id="link_after_dot_dot_of_a_new_directory"),
    pytest.param({"reslink": Link("resources")}, "resources", "x/../y/../reslink",
                 "target directory 'x/../y/../reslink' is the resources directory 'resources': "
                 "its compiled files would be read as resources",
                 id="link_after_two_new_directories"),
    pytest.param({"resources/sub/keep.txt": "", "link_into": Link("resources/sub")}, "resources",
                 "nonexist/../link_into", INSIDE.format("nonexist/../link_into", "resources"),
                 id="link_into_the_resources_after_dot_dot"),
    pytest.param({"out": Link("missing")}, "resources", "out",
                 "target directory 'out' cannot be created: symbolic link 'out' points to "
                 "'missing', which does not exist", id="dangling_link"),
    pytest.param({"out": Link("missing/deeper")}, "resources", "x/../out/t",
                 "target directory 'x/../out/t' cannot be created: symbolic link 'x/../out' "
                 "points to 'missing/deeper', which does not exist", id="dangling_link_inside"),
    pytest.param({}, "resources", "resources-target", None, id="name_sharing_a_prefix"),
    pytest.param({}, "resources", ".", None, id="resources_inside_the_target"),
])
def test_target_in_the_resources(in_tmp, files, resources, target, error):
    write_project(in_tmp, doc("Asset", "a", {}))
    lay_out(in_tmp, files)
    before = {str(p.relative_to(in_tmp)) for p in in_tmp.rglob("*")}
    if error is None:
        assert json.loads(m.compile_assets(resources, target))["nodes"] == 1
        return
    for _ in range(2):  # refused again, since the first refusal left nothing behind
        with pytest.raises(RuntimeError) as raised:
            m.compile_assets(resources, target)
        assert raised.value.args == (error,)
        assert {str(p.relative_to(in_tmp)) for p in in_tmp.rglob("*")} == before


REACHED = "target directory '{}' is reached from the resources directory 'resources' through " \
          "'{}': its compiled files would be read as resources"


# A link of the resources' own leads their walk to the target, or to a directory above it, or to
# its compiled assets: the compiled files would be read back as resources all the same. Refused
# before anything is written, whether what the link names exists yet or not; once the link is
# gone the project compiles. A link the walk follows elsewhere is fine.
@pytest.mark.parametrize("files,target,error", [
    pytest.param({"resources/outlink": Link("../other"), "other/keep.txt": ""}, "other",
                 REACHED.format("other", "resources/outlink"), id="link_to_the_target"),
    pytest.param({"resources/outlink": Link("..")}, "target",
                 REACHED.format("target", "resources/outlink"), id="link_to_the_targets_parent"),
    pytest.param({"resources/outlink": Link("..")}, "new/deeper/target",
                 REACHED.format("new/deeper/target", "resources/outlink"),
                 id="link_above_directories_still_to_be_made"),
    pytest.param({"resources/tl": Link("../target")}, "target",
                 REACHED.format("target", "resources/tl"), id="link_to_a_target_not_made_yet"),
    pytest.param({"resources/tl": Link("../new/target")}, "new/target/deeper",
                 REACHED.format("new/target/deeper", "resources/tl"),
                 id="link_to_a_directory_made_above_the_target"),
    pytest.param({"resources/deep/tl": Link("../../out/assets"), "out/keep.txt": ""}, "out",
                 REACHED.format("out", "resources/deep/tl"),
                 id="link_to_the_assets_directory_not_made_yet"),
    pytest.param({"resources/tl": Link("../target"), "target/assets/a.yaml": "from before",
                  "target/graph.json": "{}"}, "target",
                 REACHED.format("target", "resources/tl"),
                 id="target_written_through_the_link_before"),
    pytest.param({"resources/chain": Link("../hop"), "hop": Link("./target")},
                 "./target/", REACHED.format("./target/", "resources/chain"),
                 id="chain_of_links_to_a_target_not_made_yet"),
    pytest.param({"resources/back": Link("../target/..")}, "target",
                 REACHED.format("target", "resources/back"),
                 id="link_back_up_through_a_target_not_made_yet"),
    pytest.param({"resources/sources": Link("../sources"), "sources/notes.txt": ""}, "target",
                 None, id="link_to_a_sibling_of_the_target"),
    pytest.param({"resources/nothing": Link("../missing")}, "target", None,
                 id="link_to_nothing_else"),
    pytest.param({"resources/beside": Link("../target-old")}, "target", None,
                 id="link_to_a_name_sharing_a_prefix"),
    # The kernel never follows "elsewhere/.." while nothing makes "elsewhere".
    pytest.param({"resources/chain": Link("../hop"), "hop": Link("elsewhere/../target")},
                 "target", None, id="link_through_a_directory_nobody_makes"),
])
def test_target_reached_through_a_link_of_the_resources(in_tmp, files, target, error):
    write_project(in_tmp, doc("Asset", "a", {}))
    lay_out(in_tmp, files)
    if error is None:
        assert json.loads(m.compile_assets("resources", target))["nodes"] == 1
        assert json.loads(m.compile_assets("resources", target))["nodes"] == 1
        return
    before = snapshot(in_tmp), {str(p.relative_to(in_tmp)) for p in in_tmp.rglob("*")}
    for _ in range(2):
        with pytest.raises(RuntimeError) as raised:
            m.compile_assets("resources", target)
        assert raised.value.args == (error,)
        assert (snapshot(in_tmp), {str(p.relative_to(in_tmp)) for p in in_tmp.rglob("*")}) == \
            before
    for name, content in files.items():
        if isinstance(content, Link) and name.startswith("resources/"):
            os.unlink(in_tmp / name)
    for _ in range(2):
        assert json.loads(m.compile_assets("resources", target))["nodes"] == 1


BIND_MOUNTED = """
import sys
import _vesk_core as m
try:
    m.compile_assets("resources", sys.argv[1])
    print("compiled")
except RuntimeError as error:
    print(error.args[0])
"""


def bind_mounts_possible():
    try:
        return subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0
    except OSError:
        return False


# The resources, or a directory of them, mounted a second time elsewhere: the target given through
# the mount is found by the directories' identity, which no path shows. The mount lives in a
# namespace of its own, so it needs no privileges and goes with the child.
@pytest.mark.skipif(not bind_mounts_possible(), reason="no user and mount namespaces here")
@pytest.mark.parametrize("mounted,target,error", [
    pytest.param("resources", "mnt/out",
                 INSIDE.format("mnt/out", "resources"), id="resources_mounted"),
    pytest.param("resources", "mnt",
                 "target directory 'mnt' is the resources directory 'resources': its compiled "
                 "files would be read as resources", id="target_is_the_mount"),
    pytest.param("resources/sub", "mnt/out", REACHED.format("mnt/out", "resources/sub"),
                 id="subdirectory_mounted"),
    pytest.param("elsewhere", "mnt/out", "compiled", id="other_directory_mounted"),
])
def test_target_through_a_bind_mount_of_the_resources(in_tmp, mounted, target, error):
    write_project(in_tmp, doc("Asset", "a", {}))
    for directory in ("resources/sub", "elsewhere", "mnt"):
        (in_tmp / directory).mkdir(exist_ok=True)
    before = {str(p.relative_to(in_tmp)) for p in in_tmp.rglob("*")}
    child = subprocess.run(
        ["unshare", "-rm", "sh", "-c", 'mount --bind "$1" mnt && exec "$2" -c "$3" "$4"', "sh",
         mounted, sys.executable, BIND_MOUNTED, target],
        capture_output=True, text=True, env=child_env(), timeout=120)
    assert (child.stdout, child.stderr) == (error + "\n", "")
    if error != "compiled":
        assert {str(p.relative_to(in_tmp)) for p in in_tmp.rglob("*")} == before


def child_env():
    """The environment of a child interpreter that imports this module from wherever it runs."""
    return {**os.environ, "PYTHONPATH": os.path.dirname(os.path.abspath(m.__file__))}


CONCURRENT_COMPILES = """
import sys
import _vesk_core as m
sys.stdin.read(1)  # both children start compiling together
m.compile_assets(sys.argv[1], sys.argv[2])
"""


# Two processes compile different projects into one target at once, round after round. Whichever
# compiled last, its graph names only files that are there: the other's clean-up (of the files
# its previous graph named) never reaches the files of a compilation that ends after it.
def test_concurrent_compiles_into_one_target_leave_every_node_its_file(in_tmp):
    projects = []
    for project in ("p", "q"):
        (in_tmp / project).mkdir()
        write_project(in_tmp / project, *[doc("Asset", f"{project}{i}", {}) for i in range(100)])
        projects.append(str(in_tmp / project / "resources"))
    for _ in range(20):
        children = [subprocess.Popen([sys.executable, "-c", CONCURRENT_COMPILES, resources,
                                      "target"], stdin=subprocess.PIPE, env=child_env())
                    for resources in projects]
        for child in children:
            child.stdin.write(b"x")
            child.stdin.close()
        assert [child.wait(timeout=300) for child in children] == [0, 0]
        graph = json.loads((in_tmp / "target" / "graph.json").read_text(encoding="utf-8"))
        nodes = [node["name"] for node in graph["nodes"]]
        assert len(nodes) == 100
        assert [name for name in nodes
                if not (in_tmp / "target" / "assets" / f"{name}.yaml").is_file()] == []


COMPILE_IN_CHILD = """
import resource, sys
import _vesk_core as m
# Should the file be read after all, the child fails here rather than filling the memory.
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
try:
    m.compile_assets(sys.argv[1], sys.argv[2])
except RuntimeError as error:
    print(error.args[0])
"""


# Read, a FIFO would block the compilation for good and /dev/zero fill the memory; the child and
# its time-out keep a regression from hanging the test run.
@pytest.mark.parametrize("make_file", [
    pytest.param(lambda path: os.mkfifo(path), id="fifo"),
    pytest.param(lambda path: os.symlink("/dev/zero", path), id="link_to_a_device"),
])
def test_resource_file_that_is_not_a_regular_file_is_named(in_tmp, make_file):
    write_project(in_tmp, doc("Asset", "a", {}))
    make_file(in_tmp / "resources" / "x.yaml")
    done = subprocess.run([sys.executable, "-c", COMPILE_IN_CHILD, "resources", "target"],
                          capture_output=True, text=True, timeout=120, env=child_env())
    assert (done.returncode, done.stdout) == (
        0, "failed to read assets directory: not a regular file: resources/x.yaml\n")
    assert not (in_tmp / "target").exists()
