"""evaluate_all through the module on projects of command conditions (no warehouse): the answer,
its order, the evaluation cache and where it goes, the dry run, selection and the errors. HOME
points at a fresh directory and every test runs in a fresh current directory, so the default state
directory is the test's own."""
import json
import os
import subprocess

import pytest

import _vesk_core as m
from process_table import (HANGING, hanging_script, kill_group, live_group_members, running,
                           started_pids)
from serve_child import wait_until
from vesk_project import asset, command, compile_project, fresh_home_and_cwd


@pytest.fixture
def home(tmp_path, monkeypatch):
    home, _ = fresh_home_and_cwd(tmp_path, monkeypatch)
    return home


@pytest.fixture
def work(home):
    return home.parent / "work"


READY = command("ok", "true")
DRIFTS = command("no", "false")


def test_results_sorted_by_asset_name_with_members_in_key_order(work):
    target = compile_project(work, asset("orders", [READY, DRIFTS]), asset("accounts", [READY]),
                             asset("acc", []), asset("Zeta", [DRIFTS]), asset("other", [READY]))
    answer = m.evaluate_all(target, ["orders", "accounts", "acc", "Zeta"], cache_dir="cache")
    assert answer == (
        '[{"assetName":"Zeta","conditions":[{"conditionName":"no","conditionType":"Command",'
        '"status":{"reason":"\'false\' exited with code 1","state":"drifted"}}],"ready":false},'
        '{"assetName":"acc","conditions":[],"ready":true},'
        '{"assetName":"accounts","conditions":[{"conditionName":"ok","conditionType":"Command",'
        '"status":{"state":"ready"}}],"ready":true},'
        '{"assetName":"orders","conditions":[{"conditionName":"ok","conditionType":"Command",'
        '"status":{"state":"ready"}},{"conditionName":"no","conditionType":"Command",'
        '"status":{"reason":"\'false\' exited with code 1","state":"drifted"}}],"ready":false}]')
    assert sorted(os.listdir(work / "cache")) == [
        "Zeta.json", "acc.json", "accounts.json", "orders.json"]


ORDERS_CACHE = """{
  "assetName": "orders",
  "ready": false,
  "conditions": [
    {
      "conditionName": "ok",
      "conditionType": "Command",
      "status": {
        "state": "ready"
      }
    },
    {
      "conditionName": "no",
      "conditionType": "Command",
      "status": {
        "state": "drifted",
        "reason": "'false' exited with code 1"
      }
    }
  ]
}"""

CACHE_PLACES = [
    # (id, project file, cache_dir argument, where the files go, relative to the home or work dir)
    ("default_state_directory", None, None, ("home", ".vesk/cache/evaluate")),
    ("project_file_without_vesk_dir", "defaultTimeout: 1h\n", None,
     ("home", ".vesk/cache/evaluate")),
    ("vesk_dir_of_project_file", "veskDir: state\n", None, ("work", "state/cache/evaluate")),
    ("cache_dir_wins_over_vesk_dir", "veskDir: state\n", "elsewhere/evaluations",
     ("work", "elsewhere/evaluations")),
]


@pytest.mark.parametrize("project_file,cache_dir,place", [p[1:] for p in CACHE_PLACES],
                         ids=[p[0] for p in CACHE_PLACES])
def test_cache_files_go_to_the_cache_directory(home, work, project_file, cache_dir, place):
    target = compile_project(work, asset("orders", [READY, DRIFTS]), asset("accounts", [READY]))
    if project_file is not None:
        (work / "vesk.yaml").write_text(project_file, encoding="utf-8")
    answer = m.evaluate_all(target, [], cache_dir=cache_dir)
    roots = {"home": home, "work": work}
    cache = roots[place[0]] / place[1]
    assert sorted(os.listdir(cache)) == ["accounts.json", "orders.json"]
    assert (cache / "orders.json").read_text(encoding="utf-8") == ORDERS_CACHE
    # The answer lists the same results, members sorted by key.
    assert json.loads(answer)[1] == json.loads(ORDERS_CACHE)
    # Nothing else was written: no other state directory, no log database.
    project = {work / "resources", work / "target", work / "vesk.yaml"}
    written = sorted(p for p in home.parent.rglob("*")
                     if p.is_file() and not project.intersection(p.parents) and p not in project)
    assert written == [cache / "accounts.json", cache / "orders.json"]


def test_cache_file_is_replaced_by_the_next_evaluation(work):
    flag = work / "flag"
    target = compile_project(work, asset("orders", [command("flag", "test", "-e", str(flag))]))
    m.evaluate_all(target, [], cache_dir="cache")
    assert json.loads((work / "cache" / "orders.json").read_text())["ready"] is False
    flag.write_text("")
    m.evaluate_all(target, [], cache_dir="cache")
    assert json.loads((work / "cache" / "orders.json").read_text())["ready"] is True


def test_default_timeout_comes_from_the_project_file_also_with_a_cache_dir(work):
    (work / "vesk.yaml").write_text("veskDir: state\ndefaultTimeout: 1s\n", encoding="utf-8")
    target = compile_project(work, asset("orders", [command("slow", "sleep", "5")]),
                             asset("quick", [command("slow", "sleep", "5", timeout="10s"),
                                             READY]))
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, ["orders"], cache_dir="cache")
    assert raised.value.args == ("condition 'slow' timed out after 1s",)
    assert not (work / "cache").exists()
    assert not (work / "state").exists()


def test_cache_write_failure_fails_the_call(work):
    target = compile_project(work, asset("orders", [READY]), asset("accounts", [DRIFTS]))
    (work / "file").write_text("")
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, [], cache_dir="file")
    assert raised.value.args == ("cache error: I/O error: Not a directory (os error 20)",)


def test_first_asset_failing_its_cache_write_fails_the_call_while_the_second_is_written(work):
    target = compile_project(work, asset("orders", [READY]), asset("accounts", [DRIFTS]))
    (work / "cache" / "accounts.json").mkdir(parents=True)
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, [], cache_dir="cache")
    assert raised.value.args == ("cache error: I/O error: Is a directory (os error 21)",)
    assert json.loads((work / "cache" / "orders.json").read_text())["assetName"] == "orders"
    assert (work / "cache" / "accounts.json").is_dir()


def test_dry_run_lists_the_conditions_and_runs_nothing(home, work):
    marker = work / "ran"
    target = compile_project(
        work,
        asset("orders", [command("touch", "touch", str(marker), env={"A": "1"}),
                         {"type": "SQL", "name": "rows", "query": "select true"}]),
        asset("accounts", [command("touch", "touch", str(marker))]))
    (work / "vesk.yaml").write_text("veskDir: state\ndefaultTimeout: nonsense\n", encoding="utf-8")
    answer = m.evaluate_all(target, [], cache_dir="cache", dry_run=True)
    assert answer == (
        '[{"assetName":"accounts","conditions":[{"env":{},"evaluateCacheTtl":null,'
        '"interval":null,"name":"touch","run":["touch","' + str(marker) + '"],'
        '"type":"Command"}]},'
        '{"assetName":"orders","conditions":[{"env":{"A":"1"},"evaluateCacheTtl":null,'
        '"interval":null,"name":"touch","run":["touch","' + str(marker) + '"],'
        '"type":"Command"},{"evaluateCacheTtl":null,"interval":null,"name":"rows",'
        '"query":"select true","type":"SQL"}]}]')
    assert not marker.exists()
    assert sorted(os.listdir(work)) == ["resources", "target", "vesk.yaml"]
    assert os.listdir(home) == []


SELECTIONS = [
    ("everything", [], [], ["mart", "other", "raw", "stg"]),
    ("names_given_out_of_order", ["stg", "mart"], [], ["mart", "stg"]),
    ("ancestors", ["+mart"], [], ["mart", "raw", "stg"]),
    ("one_level_of_descendants", ["raw+1"], [], ["raw", "stg"]),
    ("label", ["label:team=sales"], [], ["mart", "other"]),
    ("intersection", ["label:team=sales,mart"], [], ["mart"]),
    ("ancestors_of_an_intersection", ["+label:team=sales,mart"], [], ["mart", "raw", "stg"]),
    ("union", ["raw", "other"], [], ["other", "raw"]),
    ("excludes", ["+mart"], ["raw"], ["mart", "stg"]),
    ("excludes_alone", [], ["label:team=sales"], ["raw", "stg"]),
]


@pytest.mark.parametrize("selectors,excludes,names", [s[1:] for s in SELECTIONS],
                         ids=[s[0] for s in SELECTIONS])
def test_selection_seen_in_the_dry_run(work, selectors, excludes, names):
    target = compile_project(work, asset("raw", [READY]), asset("stg", [READY], upstreams=["raw"]),
                             asset("mart", [READY], upstreams=["stg"], labels={"team": "sales"}),
                             asset("other", [READY], labels={"team": "sales"}))
    answer = json.loads(m.evaluate_all(target, selectors, excludes=excludes, dry_run=True))
    assert [item["assetName"] for item in answer] == names
    evaluated = json.loads(m.evaluate_all(target, selectors, excludes=excludes,
                                          cache_dir="cache"))
    assert [item["assetName"] for item in evaluated] == names


def test_empty_selection_answers_an_empty_array_and_writes_nothing(work):
    target = compile_project(work, asset("orders", [READY]))
    os.remove(os.path.join(target, "assets", "orders.yaml"))
    assert m.evaluate_all(target, [], cache_dir="cache") == "[]"
    assert m.evaluate_all(target, [], dry_run=True) == "[]"
    assert not (work / "cache").exists()


def test_missing_target(work):
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all("no-such-target", [], cache_dir="cache")
    assert raised.value.args == (
        "compile error: failed to read assets directory: No such file or directory (os error 2)",)


def test_selector_matching_nothing(work):
    target = compile_project(work, asset("orders", [READY]))
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, ["nothing"], dry_run=True)
    assert raised.value.args == (
        "compile error: unresolved reference: asset 'asset 'nothing' not found in graph' "
        "not found",)


@pytest.mark.parametrize("dry_run", [False, True], ids=["evaluate", "dry_run"])
def test_malformed_compiled_file(work, dry_run):
    target = compile_project(work, asset("orders", [READY]), asset("accounts", [READY]),
                             asset("zz", [DRIFTS]))
    with open(os.path.join(target, "assets", "orders.yaml"), "w", encoding="utf-8") as f:
        f.write("apiVersion: vesk.dev/v1alpha1\nmetadata: {name: orders}\nspec: [1, 2]\n")
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, [], cache_dir="cache", dry_run=dry_run)
    assert raised.value.args == (
        "failed to parse compiled asset: invalid type: sequence, expected struct "
        "CompiledAssetSpec",)


def test_failing_asset_reported_in_selection_order_not_in_time(work):
    target = compile_project(
        work, asset("b_slow", [command("slow", "sleep", "5", timeout="1s")]),
        asset("c_fast", [command("fast", "no-such-program-here")]),
        asset("a_fine", [READY]))
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, [], cache_dir="cache")
    assert raised.value.args == ("condition 'slow' timed out after 1s",)
    # Assets that succeeded keep their cache files; failed ones write none.
    assert os.listdir(work / "cache") == ["a_fine.json"]


def test_a_single_text_is_refused_where_a_list_is_expected(work):
    target = compile_project(work, asset("orders", [READY]))
    with pytest.raises(TypeError):
        m.evaluate_all(target, "orders")
    with pytest.raises(TypeError):
        m.evaluate_all(target, [], excludes="orders")
    assert not (work / "cache").exists()


def test_no_thread_outlives_the_call(work):
    target = compile_project(work, *[asset(f"a{i}", [READY, DRIFTS]) for i in range(8)])
    before = len(os.listdir("/proc/self/task"))
    assert len(json.loads(m.evaluate_all(target, [], cache_dir="cache"))) == 8
    assert len(os.listdir("/proc/self/task")) == before


@pytest.mark.parametrize("hang", sorted(HANGING))
def test_a_condition_past_its_limit_ends_with_its_whole_process_group(work, hang):
    script = hanging_script(hang, work)
    target = compile_project(work, asset("orders", [command("hang", "sh", "-c", script,
                                                            timeout="1s")]))
    try:
        with pytest.raises(RuntimeError) as raised:
            m.evaluate_all(target, [], cache_dir="cache")
        assert raised.value.args == ("condition 'hang' timed out after 1s",)
        pid, others = started_pids(work)
        assert pid != os.getpgrp()  # a group of its own, not the host's
        # Gone long before its sleep would end.
        wait_until(lambda: not live_group_members(pid), "the group's end", patience=60)
        assert not any(running(other) for other in others)
    finally:
        if (work / "pid").exists():
            kill_group(int((work / "pid").read_text()))


def test_ctrl_c_reaches_a_running_condition_and_then_rises(work):
    # A condition runs in a process group of its own, which the terminal's Ctrl-C no longer
    # reaches: the call passes the host's interrupt on, so the program ends at once instead of at
    # its limit, and KeyboardInterrupt rises once it has. The call keeps the interpreter lock, so
    # the interrupt comes from another process once the condition has started.
    target = compile_project(work, asset("orders", [command(
        "hang", "sh", "-c", hanging_script("exec_sleep", work), timeout="10m")]))
    interrupter = subprocess.Popen(
        ["sh", "-c", 'while [ ! -s "$1" ]; do sleep 0.05; done; kill -INT "$2"', "sh",
         str(work / "pid"), str(os.getpid())])
    try:
        with pytest.raises(KeyboardInterrupt):
            m.evaluate_all(target, [], cache_dir="cache")
        assert not running(int((work / "pid").read_text()))
    finally:
        interrupter.kill()
        interrupter.wait()
        if (work / "pid").exists():
            kill_group(int((work / "pid").read_text()))
