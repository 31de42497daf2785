"""init_workspace and write_init_dbt_files through the module. Each test has its own HOME and
current directory."""
import json
import sqlite3

import pytest
import yaml

import _vesk_core as m
from vesk_project import fresh_home_and_cwd


@pytest.fixture
def dirs(tmp_path, monkeypatch):
    return fresh_home_and_cwd(tmp_path, monkeypatch)


def test_init_workspace_defaults_ignore_the_project_file(dirs):
    home, work = dirs
    (work / "vesk.yaml").write_text("veskDir: elsewhere\n", encoding="utf-8")
    assert m.init_workspace() is None
    state = home / ".vesk"
    assert sorted(p.name for p in state.iterdir()) == ["config.yaml", "logs.db", "watermarks"]
    assert (state / "config.yaml").read_bytes() == b"backend:\n  type: local\n"
    tables = sqlite3.connect(state / "logs.db").execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").fetchall()
    assert tables == [("evaluate_logs",), ("sync_evaluations",), ("sync_logs",)]
    assert sorted(p.name for p in work.iterdir()) == ["resources", "vesk.yaml"]


def test_init_workspace_failure_raises_its_text(dirs):
    _, work = dirs
    (work / "state").mkdir()
    (work / "state" / "watermarks").write_text("", encoding="utf-8")
    with pytest.raises(RuntimeError) as raised:
        m.init_workspace(".", "state")
    assert raised.value.args == ("I/O error: Not a directory (os error 20)",)


def test_starter_files_read_back_as_the_values_given(dirs):
    _, work = dirs
    (work / "resources").mkdir()
    (work / "shop").mkdir()
    (work / "shop" / "dbt_project.yml").write_text("name: 'shop: main'\n", encoding="utf-8")
    entries = [{"projectDir": "shop", "profile": "a: b # c", "target": "*dev\n&x"},
               ["shop", "yes", None]]
    answer = m.write_init_dbt_files(".", json.dumps(entries))
    assert answer == ('{"connectionPath":"./resources/connection.yaml",'
                      '"originPath":"./resources/origin.yaml"}')

    def documents(name):
        with open(work / "resources" / name, encoding="utf-8") as f:
            return list(yaml.safe_load_all(f))

    api = {"apiVersion": "vesk.dev/v1alpha1"}
    assert documents("connection.yaml") == [
        {**api, "kind": "Connection", "metadata": {"name": "a: b # c-*dev\n&x"},
         "spec": {"type": "dbt", "profile": "a: b # c", "target": "*dev\n&x"}},
        {**api, "kind": "Connection", "metadata": {"name": "yes"},
         "spec": {"type": "dbt", "profile": "yes"}}]
    assert documents("origin.yaml") == [
        {**api, "kind": "Origin", "metadata": {"name": "shop: main"},
         "spec": {"type": "DBT", "connection": connection, "projectDir": "shop"}}
        for connection in ["a: b # c-*dev\n&x", "yes"]]
    # The origin file is there: later calls write nothing.
    assert m.write_init_dbt_files(".", "[]") == '{"connectionPath":null,"originPath":null}'


@pytest.mark.parametrize("entries,message", [
    ("[{}]", "missing field `projectDir` at line 1 column 3"),
    ('[{"projectDir": "absent", "profile": "p"}]', "dbt_project.yml not found in absent"),
], ids=["entries_do_not_read", "project_file_missing"])
def test_write_init_dbt_files_failures(dirs, entries, message):
    _, work = dirs
    (work / "resources").mkdir()
    with pytest.raises(RuntimeError) as raised:
        m.write_init_dbt_files(".", entries)
    assert raised.value.args == (message,)
    assert list((work / "resources").iterdir()) == []


def test_a_tagged_project_name_counts_by_its_content(dirs):
    _, work = dirs
    (work / "resources").mkdir()
    (work / "shop").mkdir()
    # dbt reads its project file as untyped values: a tag of another program's is no error.
    (work / "shop" / "dbt_project.yml").write_text(
        "name: !custom tagged\nvars: !env {a: 1}\n", encoding="utf-8")
    m.write_init_dbt_files(".", json.dumps([{"projectDir": "shop", "profile": "p"}]))
    with open(work / "resources" / "origin.yaml", encoding="utf-8") as f:
        assert [d["metadata"]["name"] for d in yaml.safe_load_all(f)] == ["tagged"]
