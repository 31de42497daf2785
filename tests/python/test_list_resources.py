"""list_resources: the listing of a compiled target, on projects compiled by compile_assets."""
import json
import shutil

import pytest

import _vesk_core as m

PROJECT = """
apiVersion: vesk.dev/v1alpha1
kind: Connection
metadata: {name: warehouse}
spec: {type: duckdb, path: warehouse.duckdb}
---
apiVersion: vesk.dev/v1alpha1
kind: Connection
metadata: {name: Lake}
spec: {type: duckdb, path: lake.duckdb}
---
apiVersion: vesk.dev/v1alpha1
kind: Connection
metadata: {name: unused}
spec: {type: duckdb, path: unused.duckdb}
---
apiVersion: vesk.dev/v1alpha1
kind: Conditions
metadata: {name: fresh}
spec:
  - type: SQL
    name: has-rows
    query: select count(*) > 0 from {{ asset.name }}
  - type: Command
    name: file-present
    run: [test, -s, "landing/{{ asset.name }}.csv"]
---
apiVersion: vesk.dev/v1alpha1
kind: Conditions
metadata: {name: checks}
spec:
  - {type: SQL, name: unique-ids, query: select true}
---
apiVersion: vesk.dev/v1alpha1
kind: Sync
metadata: {name: rebuild}
spec:
  run: {type: Command, args: [make, "{{ asset.name }}"]}
---
apiVersion: vesk.dev/v1alpha1
kind: Sync
metadata: {name: ingest}
spec:
  run: {type: Command, args: [./ingest.sh]}
---
apiVersion: vesk.dev/v1alpha1
kind: Asset
metadata:
  name: orders
  labels: {tier: gold, owner: Zoë, Team: sales}
spec:
  connection: warehouse
  upstreams: [raw_orders, customers]
  onDrift:
    - {conditions: checks, sync: rebuild}
    - {conditions: fresh, sync: rebuild}
---
apiVersion: vesk.dev/v1alpha1
kind: Asset
metadata: {name: raw_orders}
spec:
  connection: warehouse
  autoSync: false
  onDrift:
    - {conditions: fresh, sync: ingest}
---
apiVersion: vesk.dev/v1alpha1
kind: Asset
metadata: {name: customers}
spec:
  connection: Lake
---
apiVersion: vesk.dev/v1alpha1
kind: Asset
metadata: {name: notes}
spec: {}
"""

ASSETS = [
    {"name": "customers", "autoSync": True, "onDrift": []},
    {"name": "notes", "autoSync": True, "onDrift": []},
    {"name": "orders", "labels": {"Team": "sales", "owner": "Zoë", "tier": "gold"},
     "upstreams": ["raw_orders", "customers"], "autoSync": True,
     "onDrift": [{"conditions": "checks", "sync": "rebuild"},
                 {"conditions": "fresh", "sync": "rebuild"}]},
    {"name": "raw_orders", "autoSync": False,
     "onDrift": [{"conditions": "fresh", "sync": "ingest"}]},
]
CONNECTIONS = [{"name": "Lake"}, {"name": "warehouse"}]
CONDITIONS = [{"name": "checks", "conditionNames": ["unique-ids"]},
              {"name": "fresh", "conditionNames": ["has-rows", "file-present"]}]
SYNCS = [{"name": "ingest"}, {"name": "rebuild"}]


def listing(assets=(), connections=(), conditions=(), syncs=()):
    """The exact text expected: compact, members in the listing's order, non-ASCII kept raw."""
    return json.dumps({"assets": list(assets), "connections": list(connections),
                       "conditions": list(conditions), "syncs": list(syncs)},
                      separators=(",", ":"), ensure_ascii=False)


def compile_project(root, text):
    resources = root / "resources"
    resources.mkdir(exist_ok=True)
    if text:
        (resources / "project.yaml").write_text(text, encoding="utf-8")
    target = root / "target"
    m.compile_assets(str(resources), str(target))
    return target


@pytest.fixture
def target(tmp_path):
    return compile_project(tmp_path, PROJECT)


@pytest.mark.parametrize("kinds,expected", [
    pytest.param([], listing(ASSETS, CONNECTIONS, CONDITIONS, SYNCS), id="no_kinds_lists_all"),
    pytest.param(["Asset", "Connection", "Conditions", "Sync"],
                 listing(ASSETS, CONNECTIONS, CONDITIONS, SYNCS), id="all_four_named"),
    pytest.param(["ASSET", "Sync"], listing(assets=ASSETS, syncs=SYNCS), id="upper_and_mixed_case"),
    pytest.param(["connection", "CONNECTION"], listing(connections=CONNECTIONS),
                 id="kind_given_twice"),
    pytest.param(("cOnDiTiOnS",), listing(conditions=CONDITIONS), id="tuple_of_kinds"),
])
def test_kind_filter_chooses_the_lists(target, kinds, expected):
    assert m.list_resources(str(target), kinds) == expected


@pytest.mark.parametrize("kinds,named", [
    pytest.param(["assets"], "assets", id="plural_asset"),
    pytest.param(["condition"], "condition", id="singular_conditions"),
    pytest.param(["Asset", "Syncs", "bogus"], "Syncs", id="first_bad_kind_as_written"),
    pytest.param(["Origin"], "Origin", id="kind_not_listed"),
    pytest.param([""], "", id="empty_kind"),
    pytest.param([" sync"], " sync", id="blank_not_trimmed"),
    # Full lower-casing of the Kelvin sign gives "k", which none of the words holds.
    pytest.param(["\u212a"], "\u212a", id="non_ascii"),
])
def test_invalid_kind_filter_is_refused_before_reading(tmp_path, kinds, named):
    with pytest.raises(RuntimeError) as raised:
        m.list_resources(str(tmp_path / "no-such-target"), kinds)
    assert raised.value.args == (
        f"invalid kind filter: '{named}'. Valid values: Asset, Connection, Conditions, Sync",)


def test_project_without_assets(tmp_path):
    target = compile_project(tmp_path, "")
    assert m.list_resources(str(target), []) == listing()


def test_compiled_files_decide_what_is_listed(target, tmp_path):
    # A file that no compilation of this project wrote and the graph does not know is listed
    # under its file name, whatever name it holds inside.
    shutil.copy(target / "assets" / "raw_orders.yaml", target / "assets" / "0_leftover.yaml")
    (target / "assets" / "README.md").write_text("not a compiled file\n")
    graph = json.loads((target / "graph.json").read_text())
    assert "0_leftover" not in [node["name"] for node in graph["nodes"]]
    leftover = {"name": "0_leftover", "autoSync": False,
                "onDrift": [{"conditions": "fresh", "sync": "ingest"}]}
    assert m.list_resources(str(target), ["asset"]) == listing([leftover] + ASSETS)

    # Compiling again removes the files of assets the project no longer has; a file that no
    # graph named is not the compilation's to remove.
    project = PROJECT.replace("---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\n"
                              "metadata: {name: notes}\nspec: {}\n", "")
    assert project != PROJECT
    compile_project(tmp_path, project)
    assert m.list_resources(str(target), ["Asset"]) == listing(
        [leftover] + [a for a in ASSETS if a["name"] != "notes"])


def test_conditions_row_takes_the_names_of_the_last_asset_using_it(tmp_path):
    # Compilation gives every user of one Conditions resource the same names; a file edited by
    # hand shows which user a row takes them from.
    project = PROJECT + """---
apiVersion: vesk.dev/v1alpha1
kind: Asset
metadata: {name: a_first}
spec:
  onDrift: [{conditions: checks, sync: ingest}]
"""
    target = compile_project(tmp_path, project)
    # Rewrite the last user of "checks" (orders, by name) so that its names differ.
    orders = target / "assets" / "orders.yaml"
    orders.write_text(orders.read_text().replace("name: unique-ids", "name: renamed"))
    assert m.list_resources(str(target), ["conditions"]) == listing(conditions=[
        {"name": "checks", "conditionNames": ["renamed"]},
        {"name": "fresh", "conditionNames": ["has-rows", "file-present"]}])


NOT_FOUND = "failed to read assets directory: No such file or directory (os error 2)"


def remove_graph(target):
    (target / "graph.json").unlink()


def remove_assets_dir(target):
    shutil.rmtree(target / "assets")


def directory_for_a_file(target):
    (target / "assets" / "b.yaml").mkdir()


def malformed_file(target):
    (target / "assets" / "notes.yaml").write_text("apiVersion: v\nmetadata: {name: notes}\n")


def broken_yaml(target):
    (target / "assets" / "customers.yaml").write_text("spec: [\n")


def first_bad_file_wins(target):
    malformed_file(target)
    (target / "assets" / "raw_orders.yaml").write_text("apiVersion: v\n")


@pytest.mark.parametrize("spoil,message", [
    pytest.param(remove_graph, NOT_FOUND, id="graph_missing_though_unused"),
    pytest.param(remove_assets_dir, NOT_FOUND, id="assets_directory_missing"),
    pytest.param(directory_for_a_file,
                 "failed to read assets directory: Is a directory (os error 21)",
                 id="compiled_file_unreadable"),
    pytest.param(malformed_file, "failed to parse compiled asset: missing field `spec`",
                 id="file_not_a_compiled_asset"),
    pytest.param(broken_yaml,
                 "failed to parse compiled asset: did not find expected node content at line 2 "
                 "column 1, while parsing a flow node at line 2 column 1",
                 id="file_not_yaml"),
    pytest.param(first_bad_file_wins, "failed to parse compiled asset: missing field `spec`",
                 id="first_bad_file_in_name_order"),
])
def test_a_failure_ends_the_listing(target, spoil, message):
    spoil(target)
    for kinds in ([], ["sync"]):
        with pytest.raises(RuntimeError) as raised:
            m.list_resources(str(target), kinds)
        assert raised.value.args == (message,)


def test_missing_target(tmp_path):
    with pytest.raises(RuntimeError) as raised:
        m.list_resources(str(tmp_path / "target"), ["asset"])
    assert raised.value.args == (NOT_FOUND,)
