"""asset_status, serve_halt and serve_resume through the module: the state directory of
"vesk.yaml" in the current directory, directories given as arguments, and the status table of a
project after an evaluation and a one-shot sync. HOME points at a fresh directory and every test
runs in a fresh current directory, so the default state directory is the test's own."""
import json
import sqlite3

import pytest

import _vesk_core as m
from vesk_project import asset, command, compile_project, doc, fresh_home_and_cwd


@pytest.fixture
def home(tmp_path, monkeypatch):
    home, _ = fresh_home_and_cwd(tmp_path, monkeypatch)
    return home


@pytest.fixture
def work(home):
    return home.parent / "work"


def tree(root):
    return sorted((str(p), p.stat().st_mtime_ns) for p in root.rglob("*"))


def two_assets(root):
    return compile_project(root, asset("orders", [command("ok", "true")]), asset("customers", []))


def test_fresh_project_shows_names_only_and_creates_nothing(work, tmp_path):
    target = two_assets(work)
    before = tree(tmp_path)
    assert m.asset_status(target, []) == '{"assets":[{"asset":"customers"},{"asset":"orders"}]}'
    assert tree(tmp_path) == before  # no "logs.db", no state directory


def test_state_directory_of_the_project_file(work):
    (work / "vesk.yaml").write_text("veskDir: state\n")
    target = two_assets(work)
    m.evaluate_all(target, ["orders"])
    assert m.serve_halt(target, "maintenance") == '["customers","orders"]'
    # An empty file is an empty log database: the first call adds the tables, then a sync row of
    # orders shows as its last sync.
    (work / "state" / "logs.db").touch()
    m.asset_status(target, [])
    with sqlite3.connect(work / "state" / "logs.db") as db:
        db.execute("INSERT INTO sync_logs VALUES ('e1', 'run', 'orders', 'sync', "
                   "'2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 0, 'o', 'e', '2024-03-05')")
    db.close()

    status = json.loads(m.asset_status(target, ["orders"]))
    record = status["assets"][0]
    assert list(record) == ["asset", "evaluation", "lastSync", "suspended"]
    assert record["evaluation"]["ready"] is True
    assert [row["executionId"] for row in record["lastSync"]] == ["e1"]
    assert record["suspended"]["reason"] == "maintenance"


def test_directories_given_are_used_as_written(work):
    (work / "vesk.yaml").write_text("veskDir: state\n")
    target = two_assets(work)
    m.evaluate_all(target, [])  # into the state directory, which must not be read below
    m.serve_halt(target)
    m.evaluate_all(target, ["customers"], cache_dir="elsewhere/cache")
    (work / "elsewhere" / "suspended").mkdir()
    (work / "elsewhere" / "suspended" / "orders.json").write_text(
        '{"asset_name": "orders", "reason": "by hand", "suspended_at": "2024-03-05T10:00:00Z"}')
    answer = m.asset_status(target, [], cache_dir="elsewhere/cache",
                            db_path="elsewhere/logs.db", logs_dir="elsewhere/logs",
                            suspended_dir="elsewhere/suspended")
    assert answer == (
        '{"assets":[{"asset":"customers","evaluation":{"assetName":"customers","ready":true,'
        '"conditions":[]}},{"asset":"orders","suspended":{"asset_name":"orders",'
        '"reason":"by hand","suspended_at":"2024-03-05T10:00:00Z"}}]}')
    assert not (work / "elsewhere" / "logs.db").exists()


def test_broken_project_file_fails_even_with_every_directory_given(work):
    target = two_assets(work)
    (work / "vesk.yaml").write_text("veskDir: [\n")
    with pytest.raises(RuntimeError) as raised:
        m.asset_status(target, [], cache_dir="c", db_path="d", logs_dir="l", suspended_dir="s")
    assert raised.value.args == (
        "yaml parse error: did not find expected node content at line 2 column 1, "
        "while parsing a flow node at line 2 column 1",)


def suspended_reasons(state):
    directory = state / "suspended"
    return {p.stem: json.loads(p.read_text())["reason"] for p in sorted(directory.iterdir())}


def test_halt_and_resume_work_in_the_state_directory_of_the_current_project(work, home):
    (work / "vesk.yaml").write_text("veskDir: state\n")
    # The target's own project names another state directory; it is not the one used.
    other = work / "other"
    other.mkdir()
    (other / "vesk.yaml").write_text("veskDir: other-state\n")
    target = two_assets(other)
    state = work / "state"

    assert m.serve_halt(target) == '["customers","orders"]'
    assert suspended_reasons(state) == {"customers": "manual halt", "orders": "manual halt"}
    assert m.serve_halt(target, "again") == "[]"
    assert suspended_reasons(state) == {"customers": "manual halt", "orders": "manual halt"}

    assert m.serve_resume([]) == '["customers","orders"]'
    assert m.serve_resume(["orders", "orders", "missing"]) == '["orders"]'
    assert m.serve_halt(target, None) == '["orders"]'
    assert suspended_reasons(state)["orders"] == "manual halt"

    with pytest.raises(RuntimeError) as raised:
        m.serve_resume(["customers", "x/y", "orders"])
    assert raised.value.args == ("invalid filename: x/y",)
    assert m.serve_resume([]) == '["orders"]'
    assert not (other / "other-state").exists()
    assert list(home.iterdir()) == []


def test_fresh_state_directory_has_nothing_to_resume(work, home):
    assert m.serve_resume([]) == "[]"
    assert m.serve_resume(["orders"]) == "[]"
    assert list(home.iterdir()) == []
    assert list(work.iterdir()) == []


def test_status_table_after_an_evaluation_and_a_one_shot_sync(work):
    (work / "vesk.yaml").write_text("veskDir: state\n")
    build = doc("Sync", "build", {"run": {"type": "Command", "args": ["touch", "built"]}})
    orders = [doc("Conditions", "orders-checks", [command("built", "test", "-e", "built")]),
              doc("Asset", "orders", {"onDrift": [{"conditions": "orders-checks",
                                                   "sync": "build"}]})]
    target = compile_project(work, build, orders, asset("customers", [command("ok", "true")]),
                             asset("new", []))
    m.evaluate_all(target, ["orders", "customers"])
    proposal = json.loads(m.propose_sync(target, ["orders"], "sync"))[0]
    result = json.loads(m.execute_sync_proposal(json.dumps(proposal), "sync",
                                                cache_dir="state/cache/evaluate"))
    assert result["success"] is True
    m.serve_halt(target, "")
    m.serve_resume(["orders", "new"])
    suspended_at = json.loads((work / "state/suspended/customers.json").read_text())[
        "suspended_at"]

    answer = json.loads(m.asset_status(target, []))
    cell = f"asset_name=customers, reason, suspended_at={suspended_at}"
    width = len(cell)
    assert m.format_status_text(json.dumps(answer["assets"])) == (
        f"ASSET      READY  {'SUSPENDED':<{width}}\n"
        f"customers  true   {cell}\n"
        f"new        null   {'null':<{width}}\n"
        f"orders     true   {'null':<{width}}\n")
