"""load_dbt_profiles: the user's default profiles file, listed as JSON. The home directory is
read at call time, so HOME is pointed at a fresh directory per test."""
import json
import os
import pwd

import pytest

import _vesk_core as m


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    return tmp_path


def write_profiles(home, text):
    (home / ".dbt").mkdir(exist_ok=True)
    (home / ".dbt" / "profiles.yml").write_text(text, encoding="utf-8")


def test_lists_profiles_and_targets_in_byte_order(home):
    write_profiles(home, """
zeta:
  target: qa                       # names no output: listed as written
  outputs:
    prod: {type: snowflake, account: a}
    dev: {type: duckdb, path: dev.db}
    Dev: {type: duckdb, path: "{{ env_var('DB') }}"}
alpha:
  target: main
  outputs: {}
""")
    text = m.load_dbt_profiles()
    assert text == ('{"profiles":[{"defaultTarget":"main","name":"alpha","targets":[]},'
                    '{"defaultTarget":"qa","name":"zeta","targets":["Dev","dev","prod"]}]}')
    assert json.loads(text)["profiles"][1]["targets"] == ["Dev", "dev", "prod"]


def test_file_without_profiles(home):
    write_profiles(home, "{}\n")
    assert m.load_dbt_profiles() == '{"profiles":[]}'


ERRORS = [
    ("missing", None, "profiles.yml not found at {home}/.dbt/profiles.yml"),
    ("empty", "", "failed to parse profiles.yml: the file holds no YAML document"),
    ("no_outputs", "shop:\n  target: dev\n", "failed to parse profiles.yml: missing field `outputs`"),
    ("output_without_type", "shop:\n  target: dev\n  outputs:\n    dev: {path: a.db}\n",
     "failed to parse profiles.yml: missing field `type`"),
    ("settings_block", "config:\n  partial_parse: true\n",
     "failed to parse profiles.yml: missing field `target`"),
]


@pytest.mark.parametrize("text,message", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors_raise_runtime_error_with_the_profile_error_text(home, text, message):
    if text is not None:
        write_profiles(home, text)
    with pytest.raises(RuntimeError) as raised:
        m.load_dbt_profiles()
    assert raised.value.args == (message.format(home=home),)


def test_home_directory_is_read_at_each_call(tmp_path, monkeypatch):
    first, second = tmp_path / "first", tmp_path / "second"
    for home, name in ((first, "one"), (second, "two")):
        home.mkdir()
        write_profiles(home, f"{name}:\n  target: dev\n  outputs: {{}}\n")
    monkeypatch.setenv("HOME", str(first))
    assert json.loads(m.load_dbt_profiles())["profiles"][0]["name"] == "one"
    monkeypatch.setenv("HOME", str(second))
    assert json.loads(m.load_dbt_profiles())["profiles"][0]["name"] == "two"


def test_empty_home_falls_back_to_the_user_database(monkeypatch):
    monkeypatch.setenv("HOME", "")
    user_home = pwd.getpwuid(os.getuid()).pw_dir
    path = os.path.join(user_home, ".dbt", "profiles.yml")
    if os.path.exists(path):
        pytest.skip("the user running the tests has a profiles file of their own")
    with pytest.raises(RuntimeError) as raised:
        m.load_dbt_profiles()
    assert raised.value.args == (f"profiles.yml not found at {path}",)


def test_tagged_values_count_by_their_content(home):
    write_profiles(home, "shop: !profile\n  target: !t dev\n  outputs:\n"
                         "    dev: {type: duckdb, path: !secret dev.db}\n")
    assert m.load_dbt_profiles() == (
        '{"profiles":[{"defaultTarget":"dev","name":"shop","targets":["dev"]}]}')
