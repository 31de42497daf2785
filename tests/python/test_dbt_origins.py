"""dbt Origins through the module: the project directories of the Origins, and "dbt debug".
A stand-in `dbt` (tests/fakes/dbt) is put first on PATH; it is scripted by, and records its runs
in, the directory "stand-in" of the project directory it is given."""
import os
import pathlib

import pytest

import _vesk_core as m

FAKE_DBT = pathlib.Path(__file__).resolve().parents[1] / "fakes" / "dbt"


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
