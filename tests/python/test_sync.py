"""propose_sync and execute_sync_proposal through the module, on projects of command conditions
and command stages (no warehouse): the proposals, the stage selections, the execution result,
the stages' environment, exit codes, output and time limits, and the sync lock around every
execution. HOME points at a fresh directory and every test runs in a fresh current directory whose
"vesk.yaml" keeps the state directory (and so the locks) in ".vesk" beside it."""
import json
import os
import re
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest
import yaml

import _vesk_core as m
from vesk_project import API, command, doc, fresh_home_and_cwd

TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00"
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


@pytest.fixture
def work(tmp_path, monkeypatch):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    (work / "vesk.yaml").write_text("veskDir: .vesk\n", encoding="utf-8")
    return work


def step(*args, **extra):
    return {"type": "Command", "args": list(args), **extra}


def shell(script, **extra):
    return step("sh", "-c", script, **extra)


def sync_asset(name, sync, conditions=(command("marker", "test", "-e", "marker"),), **spec):
    """An asset whose conditions are `conditions` and whose sync is `sync` (a Sync spec)."""
    return [doc("Conditions", f"{name}-checks", list(conditions)),
            doc("Sync", f"{name}-sync", sync),
            doc("Asset", name, {"onDrift": [{"conditions": f"{name}-checks",
                                              "sync": f"{name}-sync"}], **spec})]


def compile_project(root, *assets):
    texts = [text for item in assets for text in item]
    (root / "resources").mkdir(exist_ok=True)
    (root / "resources" / "resources.yaml").write_text("---\n".join(texts), encoding="utf-8")
    m.compile_assets("resources", "target")
    return "target"


def proposal_of(name, stages=None):
    proposals = json.loads(m.propose_sync("target", [name], "sync", stages=stages))
    assert [p["asset"] for p in proposals] == [name]
    return json.dumps(proposals[0])


def execute(name, **kwargs):
    return json.loads(m.execute_sync_proposal(proposal_of(name), "sync", **kwargs))


def lock_path(name):
    return os.path.join(".vesk", "locks", f"{name}.lock")


def compiled_text(name):
    with open(os.path.join("target", "assets", f"{name}.yaml"), encoding="utf-8") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------
# Proposals


def test_proposals_exact_with_members_sorted(work):
    compile_project(
        work,
        sync_asset("orders", {"pre": step("echo", "pre"), "run": step("touch", "marker"),
                              "post": step("echo", "post")},
                   conditions=[command("marker", "test", "-e", "marker"), command("ok", "true")]),
        # An SQL condition without a connection cannot be evaluated: no "evaluation".
        sync_asset("broken", {"run": step("true")},
                   conditions=[{"type": "SQL", "name": "rows", "query": "select 1"}]),
        [doc("Asset", "plain", {})])
    answer = m.propose_sync("target", [], "sync")
    yaml_of = {name: json.dumps(compiled_text(name)) for name in ("broken", "orders", "plain")}
    assert answer == (
        '[{"_yaml":' + yaml_of["broken"] + ',"asset":"broken",'
        '"stages":[{"args":["true"],"stage":"run"}],"syncType":"sync"},'
        '{"_yaml":' + yaml_of["orders"] + ',"asset":"orders",'
        '"evaluation":{"conditions":[{"conditionName":"marker","conditionType":"Command",'
        '"status":{"reason":"\'test\' exited with code 1","state":"drifted"}},'
        '{"conditionName":"ok","conditionType":"Command","status":{"state":"ready"}}],'
        '"ready":false},'
        '"stages":[{"args":["echo","pre"],"stage":"pre"},{"args":["touch","marker"],"stage":"run"},'
        '{"args":["echo","post"],"stage":"post"}],"syncType":"sync"},'
        '{"_yaml":' + yaml_of["plain"] + ',"asset":"plain",'
        '"evaluation":{"conditions":[],"ready":true},"syncType":"sync"}]')
    # Proposing runs no stage, takes no lock and writes no cache without a cache directory.
    assert not (work / "marker").exists()
    assert sorted(os.listdir(work)) == ["resources", "target", "vesk.yaml"]


def test_proposals_follow_the_selection(work):
    compile_project(work, sync_asset("a", {"run": step("true")}),
                    sync_asset("b", {"run": step("true")}, labels=None),
                    [doc("Asset", "c", {"upstreams": ["a"]})])
    names = lambda selectors, excludes=(): [  # noqa: E731
        p["asset"] for p in json.loads(m.propose_sync("target", selectors, "sync",
                                                      excludes=list(excludes)))]
    assert names([]) == ["a", "b", "c"]
    assert names(["a+"]) == ["a", "c"]
    assert names([], ["b"]) == ["a", "c"]
    assert m.propose_sync("target", ["a"], "sync", excludes=["a"]) == "[]"


def test_cache_written_only_with_a_cache_directory(work):
    compile_project(work, sync_asset("orders", {"run": step("touch", "marker")}))
    m.propose_sync("target", [], "sync")
    assert not os.path.exists(".vesk")
    m.propose_sync("target", [], "sync", cache_dir="cache")
    with open("cache/orders.json", encoding="utf-8") as f:
        assert json.load(f) == {
            "assetName": "orders", "ready": False,
            "conditions": [{"conditionName": "marker", "conditionType": "Command",
                            "status": {"state": "drifted",
                                       "reason": "'test' exited with code 1"}}]}


STAGE_LISTS = [
    ("every_stage", None, ["pre", "run", "post"]),
    ("spec_order_not_list_order", "post, pre", ["pre", "post"]),
    ("blanks_and_repeats", " run ,run", ["run"]),
    ("only_post", "post", ["post"]),
]


@pytest.mark.parametrize("stages,expected", [c[1:] for c in STAGE_LISTS],
                         ids=[c[0] for c in STAGE_LISTS])
def test_stage_selection(work, stages, expected):
    compile_project(
        work,
        sync_asset("full", {"pre": shell("echo pre"), "run": shell("echo run"),
                            "post": shell("echo post")}),
        sync_asset("short", {"run": shell("echo run")}))
    proposal = json.loads(m.propose_sync("target", ["full"], "sync", stages=stages))[0]
    assert [s["stage"] for s in proposal["stages"]] == expected
    result = json.loads(m.execute_sync_proposal(json.dumps(proposal), "sync", stages=stages))
    assert [s["stage"] for s in result["stages"]] == expected
    assert [s["stdout"] for s in result["stages"]] == [f"{s}\n" for s in expected]
    # A selection naming no stage of the sync leaves an empty list, not an absent one.
    short = json.loads(m.propose_sync("target", ["short"], "sync", stages="pre"))[0]
    assert short["stages"] == []
    result = json.loads(m.execute_sync_proposal(json.dumps(short), "sync", stages="pre"))
    assert (result["stages"], result["success"]) == ([], True)


def test_stages_of_the_proposal_are_not_a_selection(work):
    compile_project(work, sync_asset("orders", {"pre": shell("echo pre"),
                                                "run": shell("touch marker")}))
    proposal = proposal_of("orders", stages="pre")
    result = json.loads(m.execute_sync_proposal(proposal, "sync", cache_dir="cache"))
    assert [s["stage"] for s in result["stages"]] == ["pre", "run"]
    # Without a selection the asset is evaluated again afterwards, into the cache.
    with open("cache/orders.json", encoding="utf-8") as f:
        assert json.load(f)["ready"] is True


def test_a_selection_turns_off_the_re_evaluation(work):
    compile_project(work, sync_asset("orders", {"run": shell("touch marker")}))
    m.execute_sync_proposal(proposal_of("orders"), "sync", stages="run", cache_dir="cache")
    assert (work / "marker").exists()
    assert not (work / "cache").exists()


PROPOSE_ERRORS = [
    ("upper_case_stage", dict(stages="Run"), "stage 'Run' is not defined in sync spec"),
    ("trailing_comma", dict(stages="pre,"), "stage '' is not defined in sync spec"),
    ("empty_list", dict(stages=""), "stage '' is not defined in sync spec"),
    ("sync_type_case", dict(sync_type="Sync"), "invalid sync_type: Sync"),
    ("sync_type_blank", dict(sync_type=" sync"), "invalid sync_type:  sync"),
    ("missing_target_before_sync_type", dict(target="nowhere", sync_type="Sync"),
     "compile error: failed to read assets directory: "
     "No such file or directory (os error 2)"),
    ("unknown_selector", dict(selectors=["nobody"]),
     "compile error: unresolved reference: asset 'asset 'nobody' not found in graph' not found"),
]


@pytest.mark.parametrize("args,message", [c[1:] for c in PROPOSE_ERRORS],
                         ids=[c[0] for c in PROPOSE_ERRORS])
def test_propose_errors(work, args, message):
    compile_project(work, sync_asset("orders", {"run": step("true")}))
    with pytest.raises(RuntimeError) as raised:
        m.propose_sync(args.get("target", "target"), args.get("selectors", []),
                       args.get("sync_type", "sync"), stages=args.get("stages"))
    assert raised.value.args == (message,)


def test_bad_stage_list_fails_at_the_first_asset_with_a_sync_after_evaluating_it(work):
    compile_project(work, [doc("Asset", "a", {})],
                    sync_asset("b", {"run": step("true")}),
                    sync_asset("c", {"run": step("true")}))
    # Without an asset that has a sync, a bad list is never read.
    assert json.loads(m.propose_sync("target", ["a"], "sync", stages="bogus"))[0]["asset"] == "a"
    with pytest.raises(RuntimeError, match=r"^stage 'bogus' is not defined in sync spec$"):
        m.propose_sync("target", [], "sync", stages="bogus", cache_dir="cache")
    assert sorted(os.listdir("cache")) == ["a.json", "b.json"]


def test_unparsable_compiled_file(work):
    compile_project(work, sync_asset("orders", {"run": step("true")}))
    with open("target/assets/orders.yaml", "w", encoding="utf-8") as f:
        f.write("metadata: [\n")
    with pytest.raises(RuntimeError, match=r"^failed to parse compiled asset: "):
        m.propose_sync("target", [], "sync")


# ---------------------------------------------------------------------------------------------
# Executing a proposal


def test_execution_result_json(work):
    compile_project(work, sync_asset("orders", {
        "pre": shell("echo prepared"),
        "run": shell("touch marker; echo built; echo warning >&2"),
        "post": step("true")}))
    answer = m.execute_sync_proposal(proposal_of("orders"), "sync")
    stage = (r'\{"stage":"%s","exitCode":0,"stdout":"%s","stderr":"%s",'
             r'"startedAt":"' + TIME + r'","finishedAt":"' + TIME + r'","args":%s\}')
    pattern = (r'\{"executionId":"' + UUID + r'","assetName":"orders","syncType":"sync",'
               r'"stages":\[' +
               stage % ("pre", r"prepared\\n", "", re.escape('["sh","-c","echo prepared"]')) + "," +
               stage % ("run", r"built\\n", r"warning\\n",
                        re.escape('["sh","-c","touch marker; echo built; echo warning >&2"]')) +
               "," + stage % ("post", "", "", re.escape('["true"]')) +
               r'\],"success":true\}')
    assert re.fullmatch(pattern, answer), answer


def test_stage_environment_and_trace_context(work, monkeypatch):
    monkeypatch.setenv("VESK_TEST_SECRET", "not for stages")
    monkeypatch.setenv("LANG", "C.UTF-8")
    compile_project(work, sync_asset("orders", {
        "pre": step("env"),
        "run": step("env", env={"GREETING": "hello ${LANG}", "VESK_EXECUTION_ID": "mine"})}))
    result = execute("orders")
    pre, run = ({line.split("=", 1)[0]: line.split("=", 1)[1]
                 for line in s["stdout"].splitlines()} for s in result["stages"])
    allowed = {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR"}
    assert set(pre) - allowed == {"VESK_EXECUTION_ID", "TRACEPARENT"}
    assert set(run) - allowed == {"VESK_EXECUTION_ID", "TRACEPARENT", "GREETING"}
    assert run["GREETING"] == "hello C.UTF-8"
    assert pre["HOME"] == os.environ["HOME"]
    execution_id = result["executionId"]
    assert pre["VESK_EXECUTION_ID"] == run["VESK_EXECUTION_ID"] == execution_id
    trace_id = execution_id.replace("-", "")
    spans = []
    for env in (pre, run):
        version, trace, span, flags = env["TRACEPARENT"].split("-")
        assert (version, trace, flags) == ("00", trace_id, "01")
        assert re.fullmatch(r"[0-9a-f]{16}", span) and span != "0" * 16
        spans.append(span)
    assert spans[0] != spans[1]


def test_undefined_variable_in_a_stage_environment(work):
    compile_project(work, sync_asset("orders", {"run": step("true", env={"X": "${VESK_NOT_SET}"})}))
    with pytest.raises(RuntimeError) as raised:
        execute("orders")
    assert raised.value.args[0].startswith("subprocess env resolution error: ")
    assert "VESK_NOT_SET" in raised.value.args[0]
    assert not os.path.exists(lock_path("orders"))


OUTCOMES = [
    ("exit_code", shell("echo out; echo err >&2; exit 3"), 3, "out\n", "err\n"),
    ("killed_by_signal", shell("kill -KILL $$"), -1, "", ""),
    ("invalid_utf8", shell("printf 'a\\377b'"), 0, "a\ufffdb", ""),
    ("stdin_is_empty", shell("cat; echo done"), 0, "done\n", ""),
]


@pytest.mark.parametrize("run,code,stdout,stderr", [c[1:] for c in OUTCOMES],
                         ids=[c[0] for c in OUTCOMES])
def test_exit_codes_and_output(work, run, code, stdout, stderr):
    compile_project(work, sync_asset("orders", {"run": run, "post": shell("echo post")}))
    result = execute("orders")
    assert result["success"] is (code == 0)
    assert [s["stage"] for s in result["stages"]] == (["run", "post"] if code == 0 else ["run"])
    assert (result["stages"][0]["exitCode"], result["stages"][0]["stdout"],
            result["stages"][0]["stderr"]) == (code, stdout, stderr)
    assert not os.path.exists(lock_path("orders"))


def test_large_output_on_both_streams(work):
    compile_project(work, sync_asset("orders", {
        "run": shell("head -c 3000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | "
                     "tr '\\0' b >&2")}))
    stage = execute("orders")["stages"][0]
    assert stage["stdout"] == "a" * 3000000
    assert stage["stderr"] == "b" * 3000000


def test_time_limits(work):
    (work / "vesk.yaml").write_text("veskDir: .vesk\ndefaultTimeout: 1s\n", encoding="utf-8")
    compile_project(work, sync_asset("slow", {"run": shell("echo $$ > pid; exec sleep 30",
                                                           timeout="1500ms")}),
                    sync_asset("default", {"run": shell("sleep 30")}),
                    sync_asset("spec_wide", {"run": shell("sleep 30"), "timeout": "1s"}))
    cases = [("slow", "sync step 'run' timed out after 1s"),
             ("default", "sync step 'run' timed out after 1s"),
             ("spec_wide", "sync step 'run' timed out after 1s")]
    for name, message in cases:
        started = time.monotonic()
        with pytest.raises(RuntimeError) as raised:
            execute(name)
        assert raised.value.args == (message,), name
        assert time.monotonic() - started < 20
        assert not os.path.exists(lock_path(name))
    pid = int((work / "pid").read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)


def test_missing_program(work):
    compile_project(work, sync_asset("orders", {"run": step("vesk-no-such-program")}))
    with pytest.raises(RuntimeError) as raised:
        execute("orders")
    assert re.fullmatch(r"failed to spawn process: vesk-no-such-program: .+",
                        raised.value.args[0])
    assert not os.path.exists(lock_path("orders"))


def test_propose_then_execute_twice(work):
    compile_project(work, sync_asset("orders", {"run": shell("echo run >> runs")}))
    proposal = proposal_of("orders")
    first = json.loads(m.execute_sync_proposal(proposal, "sync"))
    second = json.loads(m.execute_sync_proposal(proposal, "sync"))
    assert first["success"] and second["success"]
    assert first["executionId"] != second["executionId"]
    assert (work / "runs").read_text() == "run\nrun\n"


PROPOSAL_TEXTS = [
    ("not_json", "nope", "syntax error while parsing value - invalid literal at line 1 column 2"),
    ("array", "[]", "proposal missing _yaml field"),
    ("empty_object", "{}", "proposal missing _yaml field"),
    ("null_yaml", '{"_yaml": null}', "proposal missing _yaml field"),
    ("number_yaml", '{"_yaml": 1}', "proposal missing _yaml field"),
]


@pytest.mark.parametrize("text,message", [c[1:] for c in PROPOSAL_TEXTS],
                         ids=[c[0] for c in PROPOSAL_TEXTS])
def test_unusable_proposal_text(work, text, message):
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(text, "sync")
    assert raised.value.args == (message,)
    assert not os.path.exists(".vesk")


# Cut at the NUL the text is a whole proposal that would run; nothing of it may.
def test_proposal_holding_nul_runs_nothing(work):
    compile_project(work, sync_asset("orders", {"run": shell("touch ran")}))
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(proposal_of("orders") + "\0 anything", "sync")
    assert raised.value.args == ("argument 'proposal_json': JSON text contains a NUL character",)
    assert not os.path.exists("ran")
    assert not os.path.exists(".vesk")


def test_checks_before_the_lock_in_order(work):
    compile_project(work, sync_asset("orders", {"run": shell("touch ran")}))
    good = json.dumps({"_yaml": compiled_text("orders")})
    bad_yaml = json.dumps({"_yaml": "metadata: [\n"})
    cases = [
        ((bad_yaml, "Sync"), "failed to parse compiled asset: "),
        ((good, "Sync"), "invalid sync_type: Sync"),
        ((good, "sync", " pre , Post"), "stage 'Post' is not defined in sync spec"),
        ((good, "sync", ""), "stage '' is not defined in sync spec"),
    ]
    for args, message in cases:
        with pytest.raises(RuntimeError) as raised:
            m.execute_sync_proposal(*args)
        assert raised.value.args[0].startswith(message), (args, raised.value.args)
    assert not (work / "ran").exists()
    assert not os.path.exists(".vesk")


def test_evaluation_id_missing_or_not_a_string_runs_normally(work):
    compile_project(work, sync_asset("orders", {"run": step("true")}))
    for proposal in ({"_yaml": compiled_text("orders")},
                     {"_yaml": compiled_text("orders"), "evaluation": {"evaluationId": None}},
                     {"_yaml": compiled_text("orders"), "evaluation": {"evaluationId": 7}},
                     {"_yaml": compiled_text("orders"), "evaluation": "x"}):
        assert json.loads(m.execute_sync_proposal(json.dumps(proposal), "sync"))["success"]


def with_job_ids(text):
    document = yaml.safe_load(text)
    document["spec"]["dbtCloudJobIds"] = [42]
    return yaml.safe_dump(document)


def test_job_ids_without_credentials_refused_unless_forced(work):
    (work / "resources").mkdir()
    compile_project(work, [doc("Connection", "wh", {"type": "duckdb", "path": "w.duckdb"})],
                    sync_asset("orders", {"run": shell("touch ran")}, connection="wh"))
    proposal = json.dumps({"_yaml": with_job_ids(compiled_text("orders"))})
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(proposal, "sync", stages="run")
    assert raised.value.args == (
        "dbt Cloud error: asset 'orders' has dbt_cloud_job_ids but no dbt Cloud credentials in "
        "connection",)
    assert not (work / "ran").exists()
    assert not os.path.exists(lock_path("orders"))
    result = json.loads(m.execute_sync_proposal(proposal, "sync", stages="run", force=True))
    assert result["success"] and (work / "ran").exists()


def test_asset_without_sync_takes_and_releases_the_lock(work):
    compile_project(work, [doc("Asset", "plain", {})])
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(json.dumps({"_yaml": compiled_text("plain")}), "sync")
    assert raised.value.args == ("sync spec not defined for asset 'plain'",)
    assert os.listdir(".vesk/locks") == []


# ---------------------------------------------------------------------------------------------
# The sync lock


def write_lock(name, execution_id, acquired_at, ttl):
    os.makedirs(".vesk/locks", exist_ok=True)
    text = json.dumps({"execution_id": execution_id, "acquired_at_epoch_secs": acquired_at,
                       "ttl_secs": ttl}, indent=2)
    with open(lock_path(name), "w", encoding="utf-8") as f:
        f.write(text)
    return text


def test_live_lock_of_another_execution_refuses_and_stays(work):
    compile_project(work, sync_asset("orders", {"run": shell("touch ran")}))
    text = write_lock("orders", "someone-else", int(time.time()), 3600)
    with pytest.raises(RuntimeError) as raised:
        execute("orders")
    assert raised.value.args == ("failed to acquire sync lock for asset 'orders'",)
    assert not (work / "ran").exists()
    with open(lock_path("orders"), encoding="utf-8") as f:
        assert f.read() == text


def test_stale_lock_is_taken_over(work):
    compile_project(work, sync_asset("orders", {"run": shell("cat .vesk/locks/orders.lock")}))
    write_lock("orders", "crashed-run", 1000, 60)
    result = execute("orders")
    assert result["success"]
    held = json.loads(result["stages"][0]["stdout"])
    assert held["execution_id"] != "crashed-run"
    assert os.listdir(".vesk/locks") == []


LOCK_OUTCOMES = [
    ("success", shell("cat .vesk/locks/orders.lock"), None),
    ("failure", shell("cat .vesk/locks/orders.lock; exit 1"), None),
    ("time_out", shell("cat .vesk/locks/orders.lock > held; sleep 30", timeout="1s"),
     "sync step 'run' timed out after 1s"),
]


@pytest.mark.parametrize("run,error", [c[1:] for c in LOCK_OUTCOMES],
                         ids=[c[0] for c in LOCK_OUTCOMES])
def test_lock_held_during_the_sync_and_released_after(work, run, error):
    (work / "vesk.yaml").write_text("veskDir: .vesk\nlockTtlSeconds: 120\n", encoding="utf-8")
    compile_project(work, sync_asset("orders", {"run": run}))
    before = time.time()
    if error is None:
        result = execute("orders")
        held = json.loads(result["stages"][0]["stdout"])
        # The lock's holder id is its own, not the sync's execution id.
        assert re.fullmatch(UUID, held["execution_id"])
        assert held["execution_id"] != result["executionId"]
    else:
        with pytest.raises(RuntimeError) as raised:
            execute("orders")
        assert raised.value.args == (error,)
        held = json.loads((work / "held").read_text())
    assert held["ttl_secs"] == 120
    assert int(before) <= held["acquired_at_epoch_secs"] <= time.time()
    assert os.listdir(".vesk/locks") == []


BACKENDS = [
    ("unknown_type", "backend:\n  type: azure\n", "I/O error: unknown backend type: azure"),
    ("type_case", "backend:\n  type: Local\n", "I/O error: unknown backend type: Local"),
    ("s3_without_bucket", "backend:\n  type: s3\n  region: eu-west-1\n",
     "I/O error: backend.bucket is required for remote backends"),
    ("s3_without_region", "backend:\n  type: s3\n  bucket: state\n",
     "I/O error: backend.region is required for s3 backend"),
    ("gcs_without_bucket", "backend:\n  type: gcs\n",
     "I/O error: backend.bucket is required for remote backends"),
    ("s3_region_not_a_name", "backend:\n  type: s3\n  bucket: state\n  region: eu west\n",
     "I/O error: backend.region is not a region name (letters, digits and '-'): eu west"),
    ("broken_project_file", "backend: [\n", "I/O error: yaml parse error: "),
]


@pytest.mark.parametrize("project,message", [c[1:] for c in BACKENDS],
                         ids=[c[0] for c in BACKENDS])
def test_unusable_lock_backend(work, project, message):
    compile_project(work, sync_asset("orders", {"run": shell("touch ran")}))
    proposal = proposal_of("orders")
    (work / "vesk.yaml").write_text("veskDir: .vesk\n" + project, encoding="utf-8")
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(proposal, "sync")
    if message.endswith(": "):
        assert raised.value.args[0].startswith("lock storage error: " + message)
    else:
        assert raised.value.args == ("lock storage error: " + message,)
    assert not (work / "ran").exists()


def test_lock_that_cannot_be_stored(work):
    compile_project(work, sync_asset("orders", {"run": shell("touch ran")}))
    proposal = proposal_of("orders")
    (work / ".vesk").write_text("a file where the state directory belongs", encoding="utf-8")
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(proposal, "sync")
    assert raised.value.args[0].startswith("lock storage error: I/O error: ")
    assert not (work / "ran").exists()


# ---------------------------------------------------------------------------------------------
# In a fresh interpreter: Ctrl-C and the shared runtime


def child_env(work):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(m.__file__))
    env["HOME"] = str(work.parent / "home")
    return env


def test_ctrl_c_reaches_the_running_stage(work):
    compile_project(work, sync_asset("orders", {
        "run": shell('trap "echo interrupted > trapped; exit 7" INT; touch started; '
                     'while :; do sleep 0.1; done')}))
    code = textwrap.dedent("""
        import json, os
        import _vesk_core as m
        proposal = json.loads(m.propose_sync("target", [], "sync"))[0]
        try:
            m.execute_sync_proposal(json.dumps(proposal), "sync")
            print("returned")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", os.listdir(".vesk/locks"))
        # The shared runtime still serves later calls.
        result = json.loads(m.execute_sync_proposal(json.dumps(proposal), "sync", stages="pre"))
        print(result["success"], result["stages"])
        """)
    child = subprocess.Popen([sys.executable, "-c", code], cwd=work, env=child_env(work),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while not (work / "started").exists():
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out == "KeyboardInterrupt []\nTrue []\n"
    assert (work / "trapped").read_text() == "interrupted\n"


def test_shared_runtime_that_cannot_be_built(work):
    compile_project(work, sync_asset("orders", {"run": shell("touch ran")}))
    proposal = json.dumps({"_yaml": compiled_text("orders")})
    code = textwrap.dedent(f"""
        import _vesk_core as m
        for attempt in range(2):
            try:
                try:
                    m.execute_sync_proposal({proposal!r}, "sync")
                except Exception as e:
                    print("caught as Exception", type(e).__name__)
            except BaseException as e:
                print(type(e).__module__, type(e).__name__, e.args)
        # Checks before the runtime is needed still answer as usual.
        try:
            m.execute_sync_proposal("[]", "sync")
        except RuntimeError as e:
            print(e.args)
        """)

    def starve_threads():
        # Thread stacks as large as the address space allowed: no thread can start.
        resource.setrlimit(resource.RLIMIT_STACK, (4 << 30, 4 << 30))
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    child = subprocess.run([sys.executable, "-c", code], cwd=work, env=child_env(work),
                           capture_output=True, text=True, timeout=120, preexec_fn=starve_threads)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 3, child.stdout
    assert re.fullmatch(r"_vesk_core NativePanic \('creating the async runtime failed: .+'\,\)",
                        lines[0]), lines[0]
    assert lines[1] == ("_vesk_core NativePanic ('the async runtime is unusable: creating it "
                        "failed earlier (poisoned)',)")
    assert lines[2] == "('proposal missing _yaml field',)"
    assert not (work / "ran").exists()
    assert not (work / ".vesk").exists()
