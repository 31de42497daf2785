"""The module's surface: registration, signatures, argument matching and conversion, runtimes and
error conversion."""
import os
import resource
import subprocess
import sys
import textwrap

import pytest

import _vesk_core

FUNCTIONS = [
    # (name, text signature, documentation body or None)
    ("set_log_level", "(level)",
     "Sets the level of the log output.\n"
     "Must be called before any other vesk function for the level to take effect."),
    ("init_log", "()",
     "Installs the log output with default settings.\n"
     "Uses VESK_LOG_LEVEL env var if set, otherwise defaults to warn."),
    ("load_dbt_profiles", "()",
     "Loads ~/.dbt/profiles.yml and returns profile information as JSON."),
    ("evaluate_all", "(target_dir, selectors, excludes=..., cache_dir=None, dry_run=False)",
     "Evaluates all compiled assets matching selectors.\n"
     "Returns JSON array of evaluation results."),
    ("compile_assets", "(resources_dir, target_dir, project_dir=None)",
     "Compiles resources and returns a summary JSON.\n"
     'Returns: `{"nodes": 2, "edges": 1, "target": "target"}`'),
    ("list_dbt_origin_dirs", "(resources_dir)",
     "Lists dbt Origin project directories found in `resources_dir`.\n"
     "Returns a comma-separated string of directories, or empty string if none."),
    ("propose_sync",
     "(target_dir, selectors, sync_type, excludes=..., stages=None, cache_dir=None)",
     "Builds sync proposals for all compiled assets matching selectors.\n"
     "Returns JSON array of proposals."),
    ("execute_sync_proposal",
     "(proposal_json, sync_type, stages=None, cache_dir=None, force=False)",
     "Executes sync for a single proposal returned by `propose_sync`."),
    ("asset_status",
     "(target_dir, selectors, excludes=..., cache_dir=None, db_path=None, logs_dir=None, "
     "suspended_dir=None)",
     "Returns convergence status (cached evaluation + latest sync log + suspended state) as JSON."),
    ("export_dry_run", "(select=None)", "Runs export dry-run and returns JSON array of results."),
    ("export_logs", '(select=None, resources_dir="resources")',
     "Runs full export and returns JSON array of results."),
    ("try_export", '(resources_dir="resources", project_dir=".")',
     "Attempts export if configured and interval has elapsed.\n"
     "Failures are logged as warnings and do not affect the caller."),
    ("init_workspace", '(base_dir=".", vesk_dir=None)', None),
    ("run_dbt_debug", "(project_dir, profile, target)", None),
    ("write_init_dbt_files", "(base_dir, entries_json)",
     "Generates and writes connection.yaml and origin.yaml from dbt project entries.\n"
     '`entries` is a JSON array: `[{"projectDir": "...", "profile": "...", "target": "..."}]`\n'
     "Returns JSON with paths of written files."),
    ("serve", "(resources_dir, target_dir, selectors, excludes=..., cache_dir=None, project_dir=None)",
     "Compiles resources and starts the reconciliation loop.\n"
     "Blocks until Ctrl-C is received."),
    ("serve_resume", "(selectors)", None),
    ("serve_halt", "(target_dir, reason=None)", None),
    ("list_resources", "(target_dir, kinds)", "Lists all compiled resources in target/ as JSON."),
    ("format_evaluate_text", "(json_str)", "Formats JSON output as text table for evaluate results."),
    ("format_status_text", "(json_str)", "Formats JSON output as text table for status results."),
    ("format_ls_text", "(json_str)", "Formats JSON output as text table for ls results."),
    ("format_inspect_text", "(json_str)", "Formats inspection JSON as human-readable text."),
    ("list_inspections",
     "(asset_name, limit=5, target_dir=None, changed_only=False, vesk_dir=None)",
     "Lists recent inspections for an asset as JSON.\n"
     "If `target_dir` is provided, attempts to backfill empty jobs\n"
     "from BigQuery INFORMATION_SCHEMA.JOBS.\n"
     "If `changed_only` is true, returns only inspections where any\n"
     "comparison item has different before and after values.\n"
     "If `vesk_dir` is provided, uses it instead of resolving from config."),
]

m = _vesk_core


@pytest.fixture(autouse=True)
def own_directory_and_path(tmp_path_factory, monkeypatch):
    """Each test runs in an empty directory of its own, with a PATH that finds no program: what
    the directory pytest started in holds (a "vesk.yaml") or the host's PATH finds (a dbt) changes
    no answer."""
    monkeypatch.chdir(tmp_path_factory.mktemp("work"))
    monkeypatch.setenv("PATH", str(tmp_path_factory.mktemp("bin")))


def run_child(code, cwd, env_extra=None, no_threads=False):
    """Runs `code` in a fresh interpreter that has the module on its path."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_") and k != "NO_COLOR"}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(_vesk_core.__file__))
    env.update(env_extra or {})

    def starve_threads():
        # Thread stacks as large as the address space allowed: no thread can start.
        resource.setrlimit(resource.RLIMIT_STACK, (4 << 30, 4 << 30))
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env, capture_output=True,
        text=True, timeout=120, preexec_fn=starve_threads if no_threads else None)


def test_all_lists_the_functions_in_registration_order():
    assert m.__all__ == [name for name, _, _ in FUNCTIONS]
    assert m.__doc__ == ""
    for name in m.__all__:
        function = getattr(m, name)
        assert function.__name__ == name
        assert function.__module__ == "_vesk_core"
        assert function.__self__ is m


@pytest.mark.parametrize("name,signature,doc", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_signature_and_documentation(name, signature, doc):
    function = getattr(m, name)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


class Outer:
    class Inner:
        pass


class Text(str):
    pass


class BrokenSequence:
    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise ValueError("cannot read item")


CALLS = [
    # Argument matching.
    ("missing_one", lambda: m.set_log_level(),
     TypeError, "set_log_level() missing 1 required positional argument: 'level'"),
    ("missing_two", lambda: m.run_dbt_debug("project"),
     TypeError, "run_dbt_debug() missing 2 required positional arguments: 'profile' and 'target'"),
    ("missing_three", lambda: m.propose_sync(),
     TypeError, "propose_sync() missing 3 required positional arguments: "
                "'target_dir', 'selectors', and 'sync_type'"),
    ("missing_first_given_by_keyword_after", lambda: m.compile_assets(target_dir="target"),
     TypeError, "compile_assets() missing 1 required positional argument: 'resources_dir'"),
    ("too_many_some_optional", lambda: m.serve_halt("target", "why", "extra"),
     TypeError, "serve_halt() takes from 1 to 2 positional arguments but 3 were given"),
    ("too_many_all_required", lambda: m.serve_resume(["a"], ["b"]),
     TypeError, "serve_resume() takes 1 positional arguments but 2 were given"),
    ("too_many_none_required", lambda: m.export_dry_run(None, None),
     TypeError, "export_dry_run() takes from 0 to 1 positional arguments but 2 were given"),
    ("unknown_keyword", lambda: m.serve("resources", "target", [], bogus=1),
     TypeError, "serve() got an unexpected keyword argument 'bogus'"),
    ("multiple_values", lambda: m.format_ls_text("{}", json_str="{}"),
     TypeError, "format_ls_text() got multiple values for argument 'json_str'"),
    # Conversion: the first parameter that fails is named.
    ("int_for_str", lambda: m.set_log_level(1),
     TypeError, "argument 'level': 'int' object is not an instance of 'str'"),
    ("none_for_str", lambda: m.set_log_level(None),
     TypeError, "argument 'level': 'None' is not an instance of 'str'"),
    ("qualified_type_name", lambda: m.set_log_level(Outer.Inner()),
     TypeError, "argument 'level': 'Outer.Inner' object is not an instance of 'str'"),
    ("first_failure_wins", lambda: m.evaluate_all(1, 2),
     TypeError, "argument 'target_dir': 'int' object is not an instance of 'str'"),
    ("none_for_text_default", lambda: m.init_workspace(None),
     TypeError, "argument 'base_dir': 'None' is not an instance of 'str'"),
    ("none_for_try_export", lambda: m.try_export(None),
     TypeError, "argument 'resources_dir': 'None' is not an instance of 'str'"),
    ("int_for_optional_str", lambda: m.compile_assets("resources", "target", 5),
     TypeError, "argument 'project_dir': 'int' object is not an instance of 'str'"),
    ("str_for_list", lambda: m.serve_resume("orders"),
     TypeError, "argument 'selectors': a str is not accepted where a list of str is expected"),
    ("none_for_list", lambda: m.evaluate_all("target", ["a"], None),
     TypeError, "argument 'excludes': 'None' is not an instance of 'Sequence'"),
    ("int_for_list", lambda: m.list_resources("target", 5),
     TypeError, "argument 'kinds': 'int' object is not an instance of 'Sequence'"),
    ("dict_for_list", lambda: m.list_resources("target", {"Asset": 1}),
     TypeError, "argument 'kinds': 'dict' object is not an instance of 'Sequence'"),
    ("int_item_in_list", lambda: m.list_resources("target", ["Asset", 1]),
     TypeError, "argument 'kinds': 'int' object is not an instance of 'str'"),
    ("int_for_bool", lambda: m.evaluate_all("target", [], dry_run=1),
     TypeError, "argument 'dry_run': 'int' object is not an instance of 'bool'"),
    ("none_for_bool", lambda: m.execute_sync_proposal("{}", "sync", force=None),
     TypeError, "argument 'force': 'None' is not an instance of 'bool'"),
    ("none_for_limit", lambda: m.list_inspections("orders", None),
     TypeError, "argument 'limit': 'NoneType' object cannot be interpreted as an integer"),
    ("float_for_limit", lambda: m.list_inspections("orders", 1.5),
     TypeError, "argument 'limit': 'float' object cannot be interpreted as an integer"),
    # The interpreter's own exceptions pass through unwrapped.
    ("negative_limit", lambda: m.list_inspections("orders", -1),
     OverflowError, "can't convert negative int to unsigned"),
    ("limit_past_64_bits", lambda: m.list_inspections("orders", 2**64),
     OverflowError, "int too big to convert"),
    ("lone_surrogate", lambda: m.set_log_level("\ud800"),
     UnicodeEncodeError, None),
    ("failing_sequence", lambda: m.serve_resume(BrokenSequence()),
     ValueError, "cannot read item"),
    # Converted arguments reach the body.
    ("tuple_for_list", lambda: m.serve_resume(("a/b", "c")), RuntimeError, "invalid filename: a/b"),
    ("str_subclass", lambda: m.list_dbt_origin_dirs(Text("no-such-resources")),
     RuntimeError,
     "failed to read assets directory: assets directory not found: no-such-resources"),
    ("none_for_optional", lambda: m.compile_assets("no-such-resources", "target", None),
     RuntimeError,
     "failed to read assets directory: assets directory not found: no-such-resources"),
    ("none_for_required_optional", lambda: m.run_dbt_debug("p", "profile", None),
     RuntimeError, "dbt command not found"),
    ("all_by_keyword",
     lambda: m.asset_status(selectors=[], target_dir="no-such-target", suspended_dir=None),
     RuntimeError, "failed to read assets directory: No such file or directory (os error 2)"),
    ("largest_limit", lambda: m.list_inspections("a/b", 2**64 - 1, changed_only=True),
     RuntimeError, "invalid asset name for path: a/b"),
    ("optional_left_out", lambda: m.init_workspace("/dev/null"),
     RuntimeError, "I/O error: Not a directory (os error 20)"),
]


@pytest.mark.parametrize("call,error,message", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_argument_matching_and_conversion(call, error, message):
    with pytest.raises(Exception) as raised:
        call()
    assert type(raised.value) is error
    if message is not None:
        assert raised.value.args == (message,)


def test_message_with_bytes_that_are_not_utf8_is_kept(tmp_path):
    # A message may quote a file name that is not UTF-8; the exception still carries it, each
    # ill-formed byte shown as U+FFFD.
    resources = tmp_path / "resources"
    resources.mkdir()
    (resources / os.fsdecode(b"\xffbad.yaml")).write_bytes(b"kind: Asset\xff\n")
    with pytest.raises(RuntimeError) as raised:
        m.compile_assets(str(resources), str(tmp_path / "target"))
    assert raised.value.args == (
        f"failed to read assets directory: file is not valid UTF-8: {resources}/\ufffdbad.yaml",)


NUL_PATHS = [
    # (name, call, parameter): cut at its NUL, each path names a directory of the project.
    ("compile_resources", lambda: m.compile_assets("resources\0x", "target"), "resources_dir"),
    ("compile_target", lambda: m.compile_assets("resources", "target\0x"), "target_dir"),
    ("compile_project", lambda: m.compile_assets("resources", "target", "work\0x"), "project_dir"),
    ("origin_dirs", lambda: m.list_dbt_origin_dirs("resources\0x"), "resources_dir"),
    ("list_resources", lambda: m.list_resources("target\0x", []), "target_dir"),
    ("evaluate_target", lambda: m.evaluate_all("target\0x", []), "target_dir"),
    ("evaluate_cache", lambda: m.evaluate_all("target", [], cache_dir="cache\0x"), "cache_dir"),
    ("propose_target", lambda: m.propose_sync("target\0x", [], "sync"), "target_dir"),
    ("propose_cache", lambda: m.propose_sync("target", [], "sync", cache_dir="cache\0x"),
     "cache_dir"),
    ("execute_cache", lambda: m.execute_sync_proposal("{}", "sync", cache_dir="cache\0x"),
     "cache_dir"),
    ("status_target", lambda: m.asset_status("target\0x", []), "target_dir"),
    ("status_cache", lambda: m.asset_status("target", [], cache_dir="cache\0x"), "cache_dir"),
    ("status_db", lambda: m.asset_status("target", [], db_path="logs.db\0x"), "db_path"),
    ("status_logs", lambda: m.asset_status("target", [], logs_dir="logs\0x"), "logs_dir"),
    ("status_suspended", lambda: m.asset_status("target", [], suspended_dir="suspended\0x"),
     "suspended_dir"),
    ("halt_target", lambda: m.serve_halt("target\0x"), "target_dir"),
    ("serve_project", lambda: m.serve("resources", "target", [], project_dir=".\0x"),
     "project_dir"),
]


@pytest.mark.parametrize("call,parameter", [c[1:] for c in NUL_PATHS], ids=[c[0] for c in NUL_PATHS])
def test_path_argument_holding_nul_is_refused(tmp_path, monkeypatch, call, parameter):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("HOME", str(tmp_path))  # a default state directory made would show
    (tmp_path / "resources").mkdir()
    (tmp_path / "cache").mkdir()
    m.compile_assets("resources", "target")

    def tree():
        return sorted((str(p), p.stat().st_mtime_ns) for p in tmp_path.rglob("*"))

    before = tree()
    with pytest.raises(RuntimeError) as raised:
        call()
    assert raised.value.args == (f"argument '{parameter}': path contains a NUL character",)
    assert tree() == before


NUL_JSON = [
    # (name, call, parameter): cut at its NUL, each text reads as a whole JSON value.
    ("format_evaluate", lambda: m.format_evaluate_text("[]\0[1]"), "json_str"),
    ("format_status", lambda: m.format_status_text("[]\0[1]"), "json_str"),
    ("format_ls", lambda: m.format_ls_text("{}\0[1]"), "json_str"),
    ("format_inspect", lambda: m.format_inspect_text("[]\0[1]"), "json_str"),
    ("init_dbt_files", lambda: m.write_init_dbt_files(".", "[]\0[1]"), "entries_json"),
]


@pytest.mark.parametrize("call,parameter", [c[1:] for c in NUL_JSON], ids=[c[0] for c in NUL_JSON])
def test_json_argument_holding_nul_is_refused(call, parameter):
    with pytest.raises(RuntimeError) as raised:
        call()
    assert raised.value.args == (f"argument '{parameter}': JSON text contains a NUL character",)


def test_conversion_error_keeps_its_cause():
    with pytest.raises(TypeError) as raised:
        m.serve_halt(7)
    assert str(raised.value.__cause__) == "'int' object is not an instance of 'str'"


@pytest.mark.parametrize("call", [lambda: m.load_dbt_profiles(1), lambda: m.init_log(level="x")],
                         ids=["positional", "keyword"])
def test_functions_without_parameters_refuse_arguments(call):
    with pytest.raises(TypeError, match="takes no"):
        call()


def test_try_export_returns_none():
    assert m.try_export("resources", project_dir=".") is None


THREADS = "len(os.listdir('/proc/self/task'))"


def test_import_only_registers(tmp_path):
    child = run_child(f"""
        import os
        before = {THREADS}
        import _vesk_core
        print(before, {THREADS}, sorted(os.listdir('.')))
        """, cwd=tmp_path, env_extra={"VESK_LOG_LEVEL": "trace"})
    assert child.returncode == 0, child.stderr
    assert child.stdout == "1 1 []\n"
    assert child.stderr == ""


# One wrong call per function; none of them may get as far as its operation.
BAD_CALLS = """
    m.set_log_level(1)
    m.init_log(1)
    m.load_dbt_profiles(1)
    m.evaluate_all("target", "orders")
    m.compile_assets("resources")
    m.list_dbt_origin_dirs(None)
    m.propose_sync("target", [], "sync", excludes=None)
    m.execute_sync_proposal("{}", "sync", force=1)
    m.asset_status("target", [], db_path=3)
    m.export_dry_run(select=1)
    m.export_logs(resources_dir=None)
    m.try_export(None)
    m.init_workspace(vesk_dir=1)
    m.run_dbt_debug("project", "profile")
    m.write_init_dbt_files(".", None)
    m.serve("resources", "target", [], unknown=1)
    m.serve_resume("orders")
    m.serve_halt("target", 1)
    m.list_resources("target", [1])
    m.format_evaluate_text()
    m.format_status_text(b"[]")
    m.format_ls_text("{}", json_str="{}")
    m.format_inspect_text(None)
    m.list_inspections("orders", -1)
"""


def test_argument_errors_touch_nothing(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    calls = [line.strip() for line in BAD_CALLS.strip().splitlines()]
    child = run_child(f"""
        import os
        import _vesk_core as m
        m.init_log()
        before = {THREADS}
        failures = 0
        for call in {calls!r}:
            try:
                eval(call)
            except (TypeError, OverflowError):
                failures += 1
        print(failures, before, {THREADS}, sorted(os.listdir('.')), os.listdir({str(home)!r}))
        """, cwd=tmp_path, env_extra={"VESK_LOG_LEVEL": "trace", "HOME": str(home)})
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"{len(calls)} 1 1 ['home'] []\n"
    assert child.stderr == ""


def test_per_call_runtime_is_gone_when_the_call_returns(tmp_path):
    child = run_child(f"""
        import os
        import _vesk_core as m
        for call in (lambda: m.evaluate_all("target", []), lambda: m.serve("r", "t", [])):
            try:
                call()
            except RuntimeError as e:
                print(e.args)
        print(m.try_export(), {THREADS})
        """, cwd=tmp_path)
    assert child.returncode == 0, child.stderr
    assert child.stdout == ("('compile error: failed to read assets directory: No such file or "
                            "directory (os error 2)',)\n"
                            "('compile error: failed to read assets directory: assets directory "
                            "not found: r',)\n"
                            "None 1\n")


def test_runtime_that_cannot_be_built(tmp_path):
    # The runtime is built right after argument conversion, before anything else is read: its
    # failure is the I/O error's text, except for try_export, which returns None without a word.
    child = run_child("""
        import _vesk_core as m
        m.init_log()
        calls = [lambda: m.evaluate_all("target", []), lambda: m.propose_sync("t", [], "sync"),
                 lambda: m.serve("r", "t", []), lambda: m.export_logs()]
        for call in calls:
            try:
                call()
            except RuntimeError as e:
                print(type(e).__name__, e.args)
        print(m.try_export())
        """, cwd=tmp_path, env_extra={"VESK_LOG_LEVEL": "trace"}, no_threads=True)
    assert child.returncode == 0, child.stderr
    error = "RuntimeError ('Resource temporarily unavailable (os error 11)',)\n"
    assert child.stdout == error * 4 + "None\n"
    assert child.stderr == ""
