"""serve through the module. serve runs until SIGINT, so each run is a child interpreter (its log
output is installed once per process, and its Ctrl-C is a signal to the process); the tests wait
for its log lines, never for a time. HOME, the current directory and the state directory are each
test's own."""
import datetime
import fcntl
import json
import time
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import sys
import termios
import sqlite3
import uuid

import pytest

import _vesk_core as m
from bucket_stand_ins import STORES
from process_table import (HANGING, hanging_script, kill_group, live_group_members, running,
                           started_pids)
from serve_child import ServeChild, child_env, serve_script, wait_until
from vesk_project import doc, fresh_home_and_cwd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from https_stand_in import PROXY_VARIABLES, HttpsStandIn  # noqa: E402

FAKES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "fakes"))
EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"


@pytest.fixture
def work(tmp_path, monkeypatch):
    return fresh_home_and_cwd(tmp_path, monkeypatch)[1]


def sync_doc(name, script):
    return doc("Sync", name, {"run": {"type": "Command", "args": ["sh", "-c", script]}})


def asset_doc(name, conditions, sync="fix", upstreams=(), **spec):
    """An Asset whose one onDrift entry has `conditions` and the Sync `sync`; `spec` adds keys."""
    return [doc("Conditions", f"{name}-checks", conditions),
            doc("Asset", name, {"upstreams": list(upstreams),
                                "onDrift": [{"conditions": f"{name}-checks", "sync": sync}],
                                **spec})]


def check(name, script, **extra):
    return {"type": "Command", "name": name, "run": ["sh", "-c", script], **extra}


def project(work, *documents, config="", state="state", create_state=True):
    """vesk.yaml (state directory `state`, created unless told not to, plus `config`) and one
    resource file."""
    texts = []
    for item in documents:
        texts.extend([item] if isinstance(item, str) else item)
    (work / "resources").mkdir(exist_ok=True)
    (work / "resources" / "resources.yaml").write_text("---\n".join(texts), encoding="utf-8")
    (work / "vesk.yaml").write_text(f"veskDir: {state}\n" + config, encoding="utf-8")
    if create_state:
        (work / state).mkdir(exist_ok=True)


@pytest.fixture
def start(work):
    """Starts serve in a child interpreter in `work`; a child still running when the test ends is
    killed."""
    children = []

    def run(args="'resources', 'target', []", after="", env=None, before="", **popen):
        child = ServeChild(work, serve_script(args, after, before),
                           child_env(os.environ["HOME"], env), **popen)
        children.append(child)
        return child
    yield run
    for child in children:
        child.kill()


def rows(work, query, state="state"):
    db = sqlite3.connect(work / state / "logs.db")
    try:
        return db.execute(query).fetchall()
    finally:
        db.close()


def parse_time(text):
    """Seconds since the epoch of an RFC 3339 UTC timestamp."""
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def index_of(events, text):
    return next(i for i, (_, t) in enumerate(events) if t == text)


# --- a whole run ------------------------------------------------------------------------------


def test_serve_evaluates_syncs_records_and_stops_on_sigint(work, start):
    marker = work / "fixed"
    project(work, sync_doc("fix", f"echo fixing; touch {marker}"),
            asset_doc("a", [check("exists", f"test -e {marker}", interval="1s")]))
    # After serve returns, the host's own Ctrl-C handling is back.
    child = start(after="""
        import os, signal, time
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(60)
        except KeyboardInterrupt:
            print('KeyboardInterrupt', flush=True)
        """)
    child.wait_for(r"^evaluated asset=a ready=true$", count=2)
    assert child.stop() == "returned None\nKeyboardInterrupt\n"

    events = child.events()
    order = ["compiling resources...", "compiled nodes=1 edges=0",
             "started controllers, press Ctrl-C to stop controllers=1",
             "evaluated asset=a ready=false", "starting sync asset=a",
             "sync completed asset=a success=true", "evaluated asset=a ready=true",
             "received Ctrl-C, shutting down...", "shutting down controller"]
    positions = [index_of(events, text) for text in order]
    assert positions == sorted(positions), events
    assert all(level == "INFO" for level, _ in events), events
    assert "waiting for in-flight sync tasks to finish" not in str(events)

    evaluations = rows(work, "SELECT evaluation_id, asset_name, condition_name, result "
                             "FROM evaluate_logs ORDER BY rowid")
    assert [r[1:] for r in evaluations[:2]] == [("a", "exists", "Drifted"), ("a", "exists", "Ready")]
    assert len({r[0] for r in evaluations}) == len(evaluations)  # a fresh id per evaluation
    (sync,) = rows(work, "SELECT asset_name, stage, sync_type, exit_code, stdout_path, "
                         "stderr_path FROM sync_logs")
    assert sync[:4] == ("a", "run", "sync", 0)
    assert open(sync[4]).read() == "fixing\n" and open(sync[5]).read() == ""
    assert (work / "state" / "readiness" / "a.json").read_text().strip() == "true"
    cache = work / "state" / "cache" / "evaluate"
    assert json.loads((cache / "a.json").read_text())["ready"] is True
    assert (cache / "a" / "exists.json").exists()
    assert sorted(os.listdir(work / "state" / "locks")) == []


# --- start-up -------------------------------------------------------------------------------

TWO_GROUPS = [sync_doc("fix", "true"), asset_doc("a", [check("c", "true")]),
              asset_doc("b", [check("c", "true")])]

STARTUP_FAILURES = [
    ("config", "maxControllers: [1\n", "state",
     r"^parse error: failed to load config: yaml parse error: "),
    ("backend", "backend:\n  type: ftp\n", "state", r"^parse error: unknown backend type: ftp$"),
    ("too_many_groups", "maxControllers: 1\n", "state",
     r"^parse error: dependency graph has 2 connected components, but maxControllers is set to 1"),
    ("no_state_directory", "", None, r"^parse error: failed to open log store: "),
]


# In this process: serve fails before it waits for Ctrl-C, and a fault that lets it run is cut
# short by the time limit.
@pytest.mark.timeout(120)
@pytest.mark.parametrize("config,state,message", [c[1:] for c in STARTUP_FAILURES],
                         ids=[c[0] for c in STARTUP_FAILURES])
def test_startup_failure_is_raised_and_leaves_no_log_database(work, config, state, message):
    project(work, *TWO_GROUPS, config=config, create_state=state is not None)
    before = signal.getsignal(signal.SIGINT)
    with pytest.raises(RuntimeError) as raised:
        m.serve("resources", "target", [])
    assert len(raised.value.args) == 1
    assert re.search(message, raised.value.args[0]), raised.value.args[0]
    assert not list(work.rglob("logs.db"))
    assert signal.getsignal(signal.SIGINT) is before


def test_resources_that_do_not_compile(work):
    project(work, doc("Asset", "a", {"upstreams": ["missing"], "onDrift": []}))
    with pytest.raises(RuntimeError, match=r"^compile error: "):
        m.serve("resources", "target", [])
    assert not (work / "state" / "logs.db").exists()


@pytest.mark.parametrize("target,how", [
    ("resources/target", "lies inside the resources directory 'resources'"),
    ("nonexist/../reslink/target", "lies inside the resources directory 'resources'"),
    # A link of the resources' own to where the target is still to be made.
    ("target", "is reached from the resources directory 'resources' through 'resources/tl'"),
])
def test_target_inside_the_resources_is_refused_before_anything_is_written(work, target, how):
    project(work, sync_doc("fix", "true"), asset_doc("a", [check("c", "true")]))
    os.symlink("resources", work / "reslink")
    os.symlink("../target", work / "resources" / "tl")
    before = sorted(work.rglob("*"))
    with pytest.raises(RuntimeError) as raised:
        m.serve("resources", target, [])
    assert raised.value.args == (
        f"compile error: target directory '{target}' {how}: its compiled files would be read as "
        "resources",)
    assert sorted(work.rglob("*")) == before


def test_zero_controllers_still_wait_for_ctrl_c_and_run_the_final_export(work, start):
    # No state directory: no log store can be opened, which no controller needs here, and the
    # final export says so.
    project(work, sync_doc("fix", "true"), asset_doc("a", [check("c", "true")]),
            doc("Connection", "warehouse", {"type": "duckdb", "path": "warehouse.duckdb"}),
            config="export:\n  connection: warehouse\n  dataset: main\n", create_state=False)
    child = start("'resources', 'target', ['a'], excludes=['a']")
    child.wait_for(r"^started controllers, press Ctrl-C to stop controllers=0$")
    assert child.stop() == "returned None\n"
    assert child.events()[-3:] == [
        ("INFO", "received Ctrl-C, shutting down..."), ("INFO", "running final export..."),
        ("WARN", child.events()[-1][1])]
    assert child.events()[-1][1].startswith("failed to open log store for export e=")


# --- a signal before serve has started -------------------------------------------------------


def held_compile(work):
    """A project whose compile runs the stand-in dbt (tests/fakes/dbt), held until the test
    removes "hold" of the answered directory, beside an asset that would sync at once were serve
    to start. Answers that directory, "shop/stand-in"."""
    stand_in = work / "shop" / "stand-in"
    stand_in.mkdir(parents=True)
    (stand_in / "manifest.json").write_text(json.dumps(
        {"metadata": {"dbt_schema_version": "v12"}, "nodes": {}, "sources": {}, "macros": {},
         "child_map": {}}))
    (stand_in / "hold").touch()
    project(work, sync_doc("fix", f"touch {work / 'synced'}"), asset_doc("a", [check("c", "false")]),
            doc("Connection", "dbt", {"type": "dbt", "profile": "shop", "target": "dev"}),
            doc("Origin", "shop", {"type": "DBT", "connection": "dbt", "projectDir": "shop"}))
    return stand_in


def signal_taken(pid):
    """Whether no signal sent to process `pid` waits for it any more: each has reached its
    handler."""
    status = pathlib.Path(f"/proc/{pid}/status").read_text(encoding="utf-8")
    return int(re.search(r"^ShdPnd:\s*([0-9a-f]+)$", status, re.M).group(1), 16) == 0


def take_terminal_of(slave):
    def take():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return take


# How the signal comes while "dbt compile" runs: to serve's process alone (kill, a supervisor),
# when dbt runs on to its end; or typed at serve's terminal, which ends dbt too.
DURING_THE_COMPILE = [
    ("sigint", signal.SIGINT, "received Ctrl-C, shutting down..."),
    ("sigterm", signal.SIGTERM, "received SIGTERM, shutting down..."),
    ("ctrl_c_at_the_terminal", None, "received Ctrl-C, shutting down..."),
]


@pytest.mark.parametrize("sent,logged", [d[1:] for d in DURING_THE_COMPILE],
                         ids=[d[0] for d in DURING_THE_COMPILE])
def test_a_signal_during_the_compile_ends_serve_with_nothing_started(work, start, sent, logged):
    stand_in = held_compile(work)
    env = {"PATH": os.path.join(FAKES, "dbt") + os.pathsep + os.environ["PATH"]}
    master, slave = os.openpty()
    try:
        child = start(env=env, **({} if sent else {"preexec_fn": take_terminal_of(slave)}))
        wait_until((stand_in / "held").exists, "dbt compile starting")
        dbt = int((stand_in / "held").read_text())
        if sent:
            child.process.send_signal(sent)
            wait_until(lambda: signal_taken(child.process.pid), "serve taking the signal")
            (stand_in / "hold").unlink()  # the compile ends as it would have
        else:
            os.write(master, b"\x03")
        assert child.finish() == "returned None\n"
    finally:
        os.close(master)
        os.close(slave)
    events = child.events()
    assert events[0] == ("INFO", "compiling resources...")
    assert events[-1] == ("INFO", logged)
    assert not any(text.startswith("started controllers") for _, text in events), events
    assert not running(dbt)
    # Nothing started: no controller opened the log database, no sync ran, no lock was taken.
    assert not (work / "synced").exists()
    assert sorted(p.name for p in (work / "state").iterdir()) == []


# --- shutdown -------------------------------------------------------------------------------


def waiting_script(started, release, then="echo done"):
    """A shell script that marks `started`, then waits (without a time limit) for `release`."""
    return f"touch {started}; while [ ! -e {release} ]; do sleep 0.05; done; {then}"


def test_shutdown_waits_for_a_running_sync_and_abandons_an_evaluation(work, start):
    release = work / "release"
    project(work,
            sync_doc("slow", waiting_script(work / "sync-started", release, "echo synced")),
            sync_doc("fix", "true"),
            asset_doc("a", [check("c", "false")], sync="slow"),
            asset_doc("b", [check("c", f"echo $$ > {work / 'eval.pid'}; " +
                                  waiting_script(work / "eval-started", release, ":"))]))
    (work / "state" / "readiness").mkdir()
    (work / "state" / "readiness" / "b.json").write_text("false")
    child = start()
    child.wait_for(r"^starting sync asset=a$")
    wait_until(lambda: (work / "sync-started").exists() and (work / "eval-started").exists(),
               "the sync and the evaluation starting")
    child.interrupt()  # to the process alone: the stage keeps running
    child.wait_for(r"^waiting for in-flight sync tasks to finish count=1$")
    # The abandoned evaluation's program is ended with its group, not left to wait for ever.
    evaluation = int((work / "eval.pid").read_text())
    wait_until(lambda: not live_group_members(evaluation), "the evaluation's end", patience=60)
    release.touch()
    assert child.finish() == "returned None\n"

    events = [text for _, text in child.events()]
    assert events.index("shutting down controller") < events.index(
        "waiting for in-flight sync tasks to finish count=1")
    assert not any(t.startswith("sync completed") or t.startswith("evaluated asset=b")
                   for t in events), events
    # The drained sync is logged like any other, the abandoned evaluation not at all.
    (sync,) = rows(work, "SELECT asset_name, stage, exit_code, stdout_path FROM sync_logs")
    assert sync[:3] == ("a", "run", 0) and open(sync[3]).read() == "synced\n"
    assert rows(work, "SELECT DISTINCT asset_name FROM evaluate_logs") == [("a",)]
    readiness = work / "state" / "readiness"
    assert (readiness / "a.json").read_text().strip() == "false"
    assert (readiness / "b.json").read_text().strip() == "false"
    assert os.listdir(work / "state" / "locks") == []


def test_sigterm_shuts_down_like_ctrl_c_and_the_hosts_action_comes_back(work, start):
    # A supervisor's stop: the running stage finishes and is logged, the lock is released, the
    # readiness stored, and serve returns.
    release = work / "release"
    project(work, sync_doc("slow", waiting_script(work / "sync-started", release, "echo synced")),
            asset_doc("a", [check("c", "false")], sync="slow"))
    child = start(before="""
        import os, signal, time
        signal.signal(signal.SIGTERM, lambda *_: print('host SIGTERM', flush=True))
        """, after="""
        os.kill(os.getpid(), signal.SIGTERM)
        for _ in range(500):
            time.sleep(0.01)
        """)
    child.wait_for(r"^starting sync asset=a$")
    wait_until((work / "sync-started").exists, "the stage starting")
    child.process.send_signal(signal.SIGTERM)
    child.wait_for(r"^waiting for in-flight sync tasks to finish count=1$")
    release.touch()
    assert child.finish() == "returned None\nhost SIGTERM\n"  # exit status 0

    events = [text for _, text in child.events()]
    assert events.index("received SIGTERM, shutting down...") < events.index(
        "waiting for in-flight sync tasks to finish count=1")
    (sync,) = rows(work, "SELECT asset_name, stage, exit_code, stdout_path FROM sync_logs")
    assert sync[:3] == ("a", "run", 0) and open(sync[3]).read() == "synced\n"
    assert os.listdir(work / "state" / "locks") == []
    assert (work / "state" / "readiness" / "a.json").read_text().strip() == "false"


def test_ctrl_c_ends_a_wait_between_lock_attempts_and_no_stage_starts(work, start):
    marker = work / "ran"
    project(work, sync_doc("fix", f"touch {marker}"), asset_doc("a", [check("c", "false")]),
            config="lockRetryMaxAttempts: 2\nlockRetryIntervalSeconds: 600\n")
    locks = work / "state" / "locks"
    locks.mkdir()
    (locks / "a.lock").write_text(json.dumps({"execution_id": "someone-else",
                                              "acquired_at_epoch_secs": int(time.time()),
                                              "ttl_secs": 3600}))
    child = start()
    child.wait_for(r"^lock held, waiting ")
    (locks / "a.lock").unlink()  # free now: only the shutdown keeps the stage from running
    # Ended at once rather than after the 600 s pause (the wait's patience is far shorter).
    assert child.stop() == "returned None\n"

    assert not marker.exists()
    assert rows(work, "SELECT stage, sync_type FROM sync_logs") == [("lock_retry_1", "waiting")]
    assert os.listdir(locks) == []
    events = child.events()
    assert ("ERROR", "sync failed during shutdown asset=a error=I/O error: Operation canceled") \
        in events
    assert not any(text.startswith("sync completed") for _, text in events), events


@pytest.mark.parametrize("hang", sorted(HANGING))
def test_a_hanging_condition_is_ended_with_its_group_while_serving(work, start, hang):
    # Only the first run hangs: the failed evaluation asks for a sync, and an evaluation follows
    # it, which must not write over the first run's pids.
    script = f"if mkdir '{work}/first' 2>/dev/null; then {hanging_script(hang, work)}; fi"
    project(work, sync_doc("fix", "true"),
            asset_doc("a", [check("hang", script, timeout="1s")]))
    child = start()
    try:
        child.wait_for(r"^evaluation failed asset=a error=condition 'hang' timed out after 1s$")
        pid, others = started_pids(work)
        assert pid != child.process.pid
        # Gone long before its sleep would end, while serve runs on.
        wait_until(lambda: not live_group_members(pid), "the group's end", patience=60)
        assert not any(running(other) for other in others)
        assert child.process.poll() is None
        assert child.stop() == "returned None\n"
    finally:
        if (work / "pid").exists():
            kill_group(int((work / "pid").read_text()))


def test_grace_period_kills_the_stage_and_frees_the_lock(work, start):
    pid_file = work / "stage.pid"
    project(work, sync_doc("stuck", f"echo $$ > {pid_file}; exec sleep 1000"),
            asset_doc("a", [check("c", "false")], sync="stuck"),
            config="terminationGracePeriodSeconds: 1\n")
    child = start()
    wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), "the stage starting")
    pid = int(pid_file.read_text())
    child.interrupt()
    assert child.finish() == "returned None\n"

    assert ("WARN", "controller did not shut down within timeout, aborting timeout=1s") in \
        child.events()

    def stage_gone():
        try:
            return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True
    wait_until(stage_gone, "the stage's end")  # killed: it dies without waiting for its sleep
    assert os.listdir(work / "state" / "locks") == []
    assert not (work / "state" / "readiness").exists()  # an aborted controller stores none


# --- locks, suspensions, halt and resume -----------------------------------------------------


def test_lock_held_elsewhere_skips_the_sync(work, start):
    project(work, sync_doc("fix", "echo ran"), asset_doc("a", [check("c", "false")]),
            config="lockRetryMaxAttempts: 2\nlockRetryIntervalSeconds: 1\n")
    locks = work / "state" / "locks"
    locks.mkdir()
    held = json.dumps({"execution_id": "someone-else",
                       "acquired_at_epoch_secs": int(time.time()),
                       "ttl_secs": 3600})
    (locks / "a.lock").write_text(held)
    child = start()
    child.wait_for(r"^skipping sync, lock unavailable ")
    child.wait_for(r"^sync completed asset=a success=true$")
    assert child.stop() == "returned None\n"

    # A skipped sync counts as a success: the asset is evaluated again and its next sync may wait
    # on the lock too before the stop lands, so only the first sync's tries are counted.
    events = [text for _, text in child.events()]
    skipped = next(i for i, text in enumerate(events) if text.startswith("skipping sync, lock"))
    assert [text for text in events[:skipped] if text.startswith("lock held, waiting ")] == [
        f"lock held, waiting sync_ref=a asset=a attempt={n} max_attempts=2" for n in (1, 2)]
    assert events[skipped] == "skipping sync, lock unavailable asset=a sync_ref=a attempts=2"
    logged = rows(work, "SELECT stage, sync_type, exit_code FROM sync_logs ORDER BY rowid")
    assert logged[:2] == [("lock_retry_1", "waiting", None), ("lock_retry_2", "skipped", None)]
    assert all(sync_type != "sync" for _, sync_type, _ in logged)  # no stage ran
    assert (locks / "a.lock").read_text() == held


def test_halt_and_resume_while_serving(work, start):
    marker, gate, waiting = work / "fixed", work / "gate", work / "waiting"
    marker.touch()
    # Each evaluation waits while "gate" exists, so that the test knows which one runs when it
    # halts: a ready one that ended after the halt would lift it.
    project(work, sync_doc("fix", f"touch {marker}"),
            asset_doc("a", [check("exists", f"touch {waiting}; while [ -e {gate} ]; do sleep 0.05; "
                                            f"done; test -e {marker}", interval="1s")]))
    child = start()
    child.wait_for(r"^evaluated asset=a ready=true$")
    gate.touch()
    waiting.unlink()
    # An evaluation begun after this is held at the gate; none of the asset runs beside it.
    wait_until(waiting.exists, "an evaluation held at the gate")
    assert json.loads(m.serve_halt("target")) == ["a"]
    marker.unlink()
    gate.unlink()
    # Two drifted evaluations while halted: the first one's sync request was refused.
    child.wait_for(r"^evaluated asset=a ready=false$", count=2)
    assert not child.wait_for(r"^starting sync", count=0)
    assert json.loads(m.serve_resume(["a"])) == ["a"]
    child.wait_for(r"^starting sync asset=a$")
    child.wait_for(r"^sync completed asset=a success=true$")
    assert child.stop() == "returned None\n"
    assert marker.exists()


def test_failed_syncs_back_off_then_suspend(work, start):
    # One asset evaluated every second, one only on demand: both are suspended at the third
    # failed sync, 30 and then 60 seconds of backoff apart.
    project(work, sync_doc("broken", "echo broken >&2; exit 3"),
            asset_doc("timed", [check("c", "false", interval="1s")], sync="broken"),
            asset_doc("untimed", [check("c", "false")], sync="broken"))
    suspended = work / "state" / "suspended"
    child = start()
    wait_until(lambda: all((suspended / f"{n}.json").exists() for n in ("timed", "untimed")),
               "both suspensions", patience=600)
    assert child.stop() == "returned None\n"

    for name in ("timed", "untimed"):
        syncs = rows(work, "SELECT execution_id, started_at, finished_at, exit_code FROM sync_logs "
                           f"WHERE asset_name = '{name}' ORDER BY rowid")
        assert [s[3] for s in syncs] == [3, 3, 3], syncs
        at = [(parse_time(s[1]), parse_time(s[2])) for s in syncs]
        assert at[1][0] - at[0][1] >= 29.5 and at[2][0] - at[1][1] >= 59.5, at
        record = json.loads((suspended / f"{name}.json").read_text())
        assert record["reason"] == "3 consecutive sync failures"
        assert record["execution_id"] == syncs[2][0]


# --- final export ---------------------------------------------------------------------------

EXPORT = "export:\n  connection: warehouse\n  dataset: main\n"
WAREHOUSE = doc("Connection", "warehouse", {"type": "duckdb", "path": "warehouse.duckdb"})


def scripted_duckdb(work):
    """The scripted `duckdb` first on PATH of the child; each file it loads is kept in "kept"."""
    kept = work.parent / "kept"
    kept.mkdir()
    return kept, {"PATH": os.path.join(FAKES, "duckdb-scripted") + os.pathsep + os.environ["PATH"],
                  "DUCKDB_SCRIPT_KEEP": str(kept), "TMPDIR": str(work.parent)}


def test_final_export_sends_the_rows_of_the_run(work, start):
    project(work, WAREHOUSE, sync_doc("fix", "echo fixed"),
            asset_doc("a", [check("c", "true")]), config=EXPORT)
    kept, env = scripted_duckdb(work)
    child = start("'resources', 'target', ['a']", env=env)  # not the export's own assets
    child.wait_for(r"^evaluated asset=a ready=true$")
    assert child.stop() == "returned None\n"
    events = child.events()
    at = index_of(events, "running final export...")
    assert events[at - 1:] == [
        ("INFO", "shutting down controller"), ("INFO", "running final export..."),
        ("INFO", "export complete table=evaluate_logs rows=1"),
        ("INFO", "export complete table=sync_logs rows=0"),
        ("INFO", "export complete table=sync_evaluations rows=0")]
    (loaded,) = [f.read_text() for f in kept.iterdir()]
    assert json.loads(loaded)["asset_name"] == "a"
    # The final export ignores the interval and records no export time.
    assert not (work / "state" / "watermarks" / "_last_export_time").exists()


def test_final_export_without_its_connection_warns(work, start):
    project(work, WAREHOUSE, sync_doc("fix", "true"), asset_doc("a", [check("c", "true")]),
            config=EXPORT)
    child = start("'resources', 'target', ['a']")
    child.wait_for(r"^evaluated asset=a ready=true$")
    # The export reads the resources again at the end, and now finds none that load.
    (work / "resources" / "resources.yaml").write_text("kind: [\n")
    assert child.stop() == "returned None\n"
    level, text = child.events()[-1]
    assert level == "WARN" and text.startswith("export connection resolution failed e="), text


EXPORT_ASSETS = [f"vesk-export-{table}" for table in ("evaluate_logs", "sync_logs",
                                                        "sync_evaluations")]


def shipped_vesk(root):
    """A directory for PATH holding the repository's bin/vesk, in a checkout at `root` whose build
    is the module under test: serve hands its commands no PYTHONPATH."""
    repository = pathlib.Path(__file__).resolve().parent.parent.parent
    (root / "bin").mkdir(parents=True)
    shutil.copy2(repository / "bin" / "vesk", root / "bin" / "vesk")
    (root / "build" / "relwithdebinfo").mkdir(parents=True)
    (root / "build" / "relwithdebinfo" / "python").symlink_to(
        os.path.dirname(os.path.abspath(m.__file__)))
    return str(root / "bin")


def test_the_export_assets_send_the_rows_with_the_shipped_vesk(work, start):
    project(work, WAREHOUSE, config=EXPORT)
    # Rows of an earlier run wait in every table, with ids of the form serve gives them.
    evaluation, execution = str(uuid.uuid4()), str(uuid.uuid4())
    m.export_dry_run()
    db = sqlite3.connect(work / "state" / "logs.db")
    with db:
        db.execute("INSERT INTO evaluate_logs VALUES (?, 'fresh', 'orders', 'SQL', "
                   "'2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 'Ready', '', '2024-03-05')",
                   (evaluation,))
        db.execute("INSERT INTO sync_logs VALUES (?, 'run', 'orders', 'sync', "
                   "'2024-03-05T10:00:02Z', '2024-03-05T10:00:03Z', 0, NULL, NULL, '2024-03-05')",
                   (execution,))
        db.execute("INSERT INTO sync_evaluations VALUES (?, ?)", (execution, evaluation))
    db.close()
    path = os.pathsep.join([shipped_vesk(work.parent / "checkout"), os.path.join(FAKES, "duckdb"),
                            "/usr/bin", os.environ["PATH"]])

    def warehouse(query):
        out = subprocess.run(["duckdb", "warehouse.duckdb", query, "-json"], cwd=work,
                             env={**os.environ, "PATH": path}, check=True, capture_output=True,
                             text=True).stdout
        return json.loads(out) if out.strip() else []
    warehouse(
        "CREATE TABLE evaluate_logs (evaluation_id VARCHAR, condition_name VARCHAR, "
        "asset_name VARCHAR, condition_type VARCHAR, started_at TIMESTAMP, "
        "finished_at TIMESTAMP, result VARCHAR, detail VARCHAR, date DATE);"
        "CREATE TABLE sync_logs (execution_id VARCHAR, stage VARCHAR, asset_name VARCHAR, "
        "sync_type VARCHAR, started_at TIMESTAMP, finished_at TIMESTAMP, exit_code BIGINT, "
        "stdout_path VARCHAR, stderr_path VARCHAR, date DATE);"
        "CREATE TABLE sync_evaluations (execution_id VARCHAR, evaluation_id VARCHAR)")

    def arrived():
        # While serve runs, an export may hold the warehouse's file: such a query is tried again.
        try:
            return warehouse(
                "SELECT (SELECT count(*) FROM evaluate_logs WHERE evaluation_id = "
                f"'{evaluation}') AS e, (SELECT count(*) FROM sync_logs WHERE execution_id = "
                f"'{execution}') AS s, (SELECT count(*) FROM sync_evaluations) AS l") == [
                    {"e": 1, "s": 1, "l": 1}]
        except subprocess.CalledProcessError:
            return False

    child = start(f"'resources', 'target', {EXPORT_ASSETS!r}",
                  env={"PATH": path, "TMPDIR": str(work.parent)})
    for asset in EXPORT_ASSETS:
        child.wait_for(rf"^evaluated asset={asset} ready=false$")
        child.wait_for(rf"^sync completed asset={asset} success=true$")
    # Nothing of serve's writes sync_evaluations, so its asset stays ready once its rows are sent.
    # The other two find rows of serve's own work after each sync (a sync of the sync_logs asset
    # leaves its stage's row, each evaluation its rows of evaluate_logs) and sync again.
    child.wait_for(r"^evaluated asset=vesk-export-sync_evaluations ready=true$")
    # Sent by the assets, before the final export at shutdown.
    wait_until(arrived, "the rows' arrival in the warehouse")
    # Standard output holds jq's answers too: a command condition's output is serve's.
    assert child.stop().endswith("returned None\n")


# --- notifications and bucket backends --------------------------------------------------------


@pytest.fixture
def slack(tmp_path):
    stand_in = HttpsStandIn(tmp_path / "slack", ["slack.com"])
    stand_in.answer({"/api/chat.postMessage": {"body": json.dumps({"ok": True, "ts": "17.1"})}})
    yield stand_in
    stand_in.close()


def slack_env(slack):
    """Serve's environment for reaching the Slack stand-in, with the bot token set."""
    env = {name: "" for name in PROXY_VARIABLES}
    env.update({"https_proxy": slack.proxy_url(slack.proxy), "SSL_CERT_FILE": str(slack.cert),
                "SLACK_BOT_TOKEN": "xoxb-test"})
    return env


def test_slack_hears_of_failed_evaluations_and_skipped_syncs(work, start, slack):
    project(work, sync_doc("fix", "true"),
            asset_doc("locked", [check("c", "false")]),
            asset_doc("broken", [{"type": "Command", "name": "c", "run": ["/nonexistent/x"]}]),
            config="lockRetryMaxAttempts: 1\nnotify:\n  slack:\n    channel: '#ops'\n")
    locks = work / "state" / "locks"
    locks.mkdir()
    (locks / "locked.lock").write_text(json.dumps(
        {"execution_id": "someone-else", "acquired_at_epoch_secs": int(time.time()),
         "ttl_secs": 3600}))
    env = slack_env(slack)
    # Only with project_dir is there a notifier.
    child = start("'resources', 'target', [], project_dir='.'", env=env)
    posted = []

    def messages():
        posted.extend(slack.take_requests())
        return {json.loads(r["body"])["text"].split(":")[0] for r in posted}
    wait_until(lambda: {"[vesk] Asset `locked` sync skipped",
                        "[vesk] Asset `broken` evaluation failed"} <= messages(),
               "both messages")
    assert child.stop() == "returned None\n"
    request = posted[0]
    assert request["path"] == "/api/chat.postMessage"
    assert request["headers"]["authorization"] == "Bearer xoxb-test"
    assert json.loads(request["body"])["channel"] == "#ops"
    assert "xoxb-test" not in "\n".join(child.lines)


def test_a_rate_limited_message_is_posted_after_the_wait_slack_names(work, start, slack):
    slack.answer({"/api/chat.postMessage": [
        {"status": 429, "headers": [["Retry-After", "1"]], "body": '{"ok": false}'},
        {"body": json.dumps({"ok": True, "ts": "17.1"})}]})
    # One notice only: a sync would be followed by another failed evaluation and its notice,
    # which could come before the first one's second attempt.
    project(work, sync_doc("fix", "true"),
            asset_doc("broken", [{"type": "Command", "name": "c", "run": ["/nonexistent/x"]}],
                      autoSync=False),
            config="notify:\n  slack:\n    channel: '#ops'\n")
    env = slack_env(slack)
    child = start("'resources', 'target', [], project_dir='.'", env=env)
    posted = []

    def attempts():
        posted.extend(slack.take_requests())
        return len(posted)
    wait_until(lambda: attempts() >= 2, "the second attempt")
    assert child.stop() == "returned None\n"
    attempts()
    assert len(posted) == 2 and posted[0]["body"] == posted[1]["body"]
    assert posted[1]["received_at"] - posted[0]["received_at"] >= 0.9  # Retry-After: 1
    assert json.loads(posted[0]["body"])["text"].startswith(
        "[vesk] Asset `broken` evaluation failed")
    assert not [text for _, text in child.events() if text.startswith("notification failed")]


def test_an_empty_timestamp_opens_no_thread(work, start, slack):
    # Slack posts each notice but names no message: every notice about the asset is top-level,
    # and a warning says why.
    slack.answer({"/api/chat.postMessage": {"body": json.dumps({"ok": True, "ts": ""})}})
    project(work, sync_doc("fix", "true"),
            asset_doc("broken", [{"type": "Command", "name": "c", "run": ["/nonexistent/x"],
                                  "interval": "1s"}]),
            config="notify:\n  slack:\n    channel: '#ops'\n")
    child = start("'resources', 'target', [], project_dir='.'", env=slack_env(slack))
    posted = []

    def messages():
        posted.extend(slack.take_requests())
        return len(posted)
    wait_until(lambda: messages() >= 2, "two notices")
    assert child.stop() == "returned None\n"
    assert [list(json.loads(r["body"])) for r in posted[:2]] == [["channel", "text"]] * 2
    assert ("WARN", "slack answer gives no message timestamp, the asset's next notice is not a "
                    "reply asset=broken") in child.events()
    assert not [text for _, text in child.events() if text.startswith("notification failed")]


SLACK_UNUSED = ("WARN", "notify.slack of ./vesk.yaml is not used: serve posts to Slack only when "
                        "called with project_dir channel=#ops")


# Only a serve given project_dir posts; one that reads ./vesk.yaml without it says at its start
# that the file's Slack channel goes unused.
@pytest.mark.parametrize("config,args,warned", [
    pytest.param("notify:\n  slack:\n    channel: '#ops'\n", "'resources', 'target', []", True,
                 id="slack_without_project_dir"),
    pytest.param("notify:\n  slack:\n    channel: '#ops'\n",
                 "'resources', 'target', [], project_dir='.'", False, id="slack_with_project_dir"),
    pytest.param("", "'resources', 'target', []", False, id="no_slack"),
])
def test_a_slack_channel_that_serve_will_not_post_to_is_named(work, start, config, args, warned):
    project(work, sync_doc("fix", "true"), asset_doc("a", [check("c", "true")]), config=config)
    child = start(args)
    child.wait_for(r"^started controllers, press Ctrl-C to stop controllers=1$")
    assert child.stop() == "returned None\n"
    events = child.events()
    assert [e for e in events if e[1].startswith("notify.slack")] == ([SLACK_UNUSED] if warned
                                                                        else [])
    if warned:
        assert events.index(SLACK_UNUSED) < index_of(events, "started controllers, press Ctrl-C "
                                                             "to stop controllers=1")


def bucket_fixture(kind):
    """A fixture that starts the stand-in of the store `kind` for one test and points serve at
    it."""
    @pytest.fixture
    def started(tmp_path, monkeypatch):
        store = STORES[kind](str(tmp_path)).start()
        store.configure(monkeypatch)
        yield store
        store.stop()
    return started


s3 = bucket_fixture("s3")
gcs = bucket_fixture("gcs")


def test_bucket_backend_holds_locks_and_readiness(work, start, s3):
    marker, seen = work / "fixed", work / "lock-seen"
    project(work, sync_doc("fix", f"{s3.curl_command('serve/locks/a.lock')} > {seen}; touch {marker}"),
            asset_doc("a", [check("exists", f"test -e {marker}")]), config=s3.backend("serve"))
    child = start()
    child.wait_for(r"^evaluated asset=a ready=true$")
    assert child.stop() == "returned None\n"
    assert "execution_id" in json.loads(seen.read_text())  # held in the bucket during the stage
    assert s3.get("serve/locks/a.lock") is None
    assert s3.get("serve/readiness/a.json").strip() == b"true"
    assert not (work / "state" / "locks").exists() and not (work / "state" / "readiness").exists()


def serve_then_stop_the_bucket(work, start, s3):
    """serve whose asset drifts at every interval, so that its syncs keep asking the bucket for
    the lock; the bucket stops answering after the first sync. Answers the child."""
    project(work, sync_doc("fix", "true"),
            asset_doc("a", [check("never", "false", interval="1s")]), config=s3.backend("serve"))
    child = start()
    child.wait_for(r"^sync completed asset=a")
    os.killpg(s3.process.pid, signal.SIGSTOP)  # the endpoint still takes connections
    return child


def test_ctrl_c_ends_serve_while_the_bucket_has_stopped_answering(work, start, s3):
    child = serve_then_stop_the_bucket(work, start, s3)
    try:
        # Requests to the frozen bucket are under way: a lock's, then the shutdown's own.
        time.sleep(2)
        interrupted = time.monotonic()
        assert child.stop() == "returned None\n"
        # No request waits for ever: each fails once nothing has moved for 15 seconds.
        assert time.monotonic() - interrupted < 60
    finally:
        os.killpg(s3.process.pid, signal.SIGCONT)


LOCK = "serve/locks/a.lock"


def lost(method, carry_out, answer):
    return {"method": method, "name": LOCK, "carry_out": carry_out, "answer": answer}


# A lock request whose answer is lost may have been carried out, or be carried out later: the
# lock is read back, and one that stands now or appears later is released, here at the end of
# serve, which waits out the while in which a late request could still leave one. A release
# answered by transient errors is tried again at once, and once more by serve's end when those
# tries fail. No lock stays behind.
@pytest.mark.parametrize("rules,synced,left", [
    pytest.param([lost("POST", True, "cut")], True, False, id="create_cut_short"),
    pytest.param([lost("POST", True, 503)], True, False, id="create_answered_503"),
    # Closed without a byte, a reused connection makes libcurl send the create again, which then
    # meets the lock the first one made.
    pytest.param([lost("POST", True, "none")], True, False, id="create_never_answered"),
    pytest.param([lost("POST", True, "cut"), lost("GET", False, "cut")], False, True,
                 id="create_and_read_back_cut_short"),
    # The create reaches the bucket two seconds after the read-back found no lock; the failed
    # sync is backed off for 30 seconds, so serve's end is the next chance.
    pytest.param([lost("POST", 2, "cut")], False, True, id="create_lands_after_the_read_back"),
    pytest.param([lost("DELETE", True, "cut")], True, False, id="release_cut_short"),
    pytest.param([lost("DELETE", False, "cut"), lost("GET", False, "cut")], True, False,
                 id="release_and_read_back_cut_short"),
    pytest.param([lost("DELETE", False, 503), lost("GET", False, 503)], True, False,
                 id="release_and_read_back_answered_503"),
    # The sync's own release fails after its retries; serve's end releases the lock.
    pytest.param([lost("DELETE", False, 503)] * 7, True, True,
                 id="release_answered_503_seven_times"),
    # The release's read is answered 200 without the lock's generation, which shows nothing of
    # the lock: it is read again, and the lock released.
    pytest.param([lost("GET", False, {"status": 200, "body": ""})], True, False,
                 id="release_read_answered_without_its_generation"),
])
def test_lock_request_without_an_answer(work, start, gcs, rules, synced, left):
    marker = work / "fixed"
    project(work, sync_doc("fix", f"touch {marker}"),
            asset_doc("a", [check("exists", f"test -e {marker}")]), config=gcs.backend("serve"))
    assert gcs.lose_answers(rules) == rules
    late = [rule for rule in rules if not isinstance(rule["carry_out"], bool)]
    child = start()
    if left:
        # What came back: nothing, or the bucket's error of a release.
        said = ("release failed, tried again later" if rules[-1]["answer"] == 503
                else "request unanswered, the lock is released later")
        child.wait_for(r"^sync lock %s lock=gs://state/serve/locks/a\.lock error=GCS "
                       % re.escape(said))
    else:
        child.wait_for(r"^sync completed asset=a success=true$")
    wait_until(lambda: len(gcs.late_requests(LOCK)) == len(late), "the late requests")
    assert child.stop() == "returned None\n"
    assert gcs.lose_answers() == []
    assert marker.exists() == synced
    assert gcs.get(LOCK) is None
    released = child.wait_for(r"^released sync lock that an earlier request left", count=0)
    assert released == (["released sync lock that an earlier request left lock=gs://state/" +
                         LOCK] if left else [])
    # Nothing is said to be left, as nothing is.
    assert not child.wait_for(r"^sync locks that unanswered requests may have left", count=0)
    assert not child.wait_for(r"^sync lock not released", count=0)
    # A release fails, and is logged so, only after its four tries, naming the lock as the other
    # lines do.
    release_failed = sum(rule["method"] == "DELETE" for rule in rules) >= 4
    failed = child.wait_for(r"^failed to release sync lock asset_name=", count=0)
    assert bool(failed) == release_failed
    assert all(line.startswith("failed to release sync lock asset_name=a lock=gs://state/%s "
                               "error=I/O error: GCS DELETE " % LOCK) for line in failed), failed


def test_refused_lock_request_without_an_answer_is_a_busy_lock(work, start, gcs):
    # Another holder's live lock stands, and the refusals of three creates are lost: each sync is
    # skipped as when the refusal comes back, and no failure is counted towards a suspension.
    project(work, sync_doc("fix", "true"), asset_doc("a", [check("c", "false", interval="1s")]),
            config=gcs.backend("serve") + "lockRetryMaxAttempts: 1\n")
    held = json.dumps({"execution_id": "someone-else", "acquired_at_epoch_secs": int(time.time()),
                       "ttl_secs": 3600}).encode()
    gcs.put(LOCK, held)
    rules = [lost("POST", True, "cut")] * 3
    assert gcs.lose_answers(rules) == rules
    child = start()
    child.wait_for(r"^skipping sync, lock unavailable asset=a ", count=3)
    assert gcs.lose_answers() == []
    assert child.stop() == "returned None\n"
    # A sync the stop ends before it takes the lock is "sync failed during shutdown", which counts
    # towards nothing.
    assert not [text for _, text in child.events() if text.startswith("sync failed asset=")]
    assert gcs.get("serve/suspended/a.json") is None
    assert gcs.get(LOCK) == held


# A suspension's delete that the bucket carries out but answers 200, not 204, is read back: the
# suspension is gone, so the asset is released from it as from any other.
def test_a_suspension_deleted_without_its_proof_is_released(work, start, gcs):
    project(work, sync_doc("fix", "true"), asset_doc("a", [check("c", "true")]),
            config=gcs.backend("serve"))
    suspension = "serve/suspended/a.json"
    gcs.put(suspension, json.dumps({"asset_name": "a", "reason": "3 consecutive sync failures",
                                    "suspended_at": "2024-01-01T00:00:00+00:00",
                                    "execution_id": None}).encode())
    rules = [{"method": "DELETE", "name": suspension, "carry_out": True,
              "answer": {"status": 200}}]
    assert gcs.lose_answers(rules) == rules
    child = start()
    child.wait_for(r"^asset is Ready, auto-unsuspending asset=a$")
    assert child.stop() == "returned None\n"
    assert gcs.lose_answers() == []
    assert gcs.get(suspension) is None
    assert not child.wait_for(r"^failed to remove suspended flag", count=0)


def test_lock_request_to_a_bucket_that_stopped_answering_a_while(work, start, s3):
    child = serve_then_stop_the_bucket(work, start, s3)
    try:
        # A lock request and its read-back have each waited 15 seconds for an answer.
        child.wait_for(r"^sync lock request unanswered, the lock is released later "
                       r"lock=s3://state/serve/locks/a\.lock ")
    finally:
        os.killpg(s3.process.pid, signal.SIGCONT)
    # The bucket now carries out what it was sent while it was stopped, a lock's create among
    # them; the failed sync is backed off for 30 seconds, so serve's end is the next chance.
    wait_until(lambda: s3.get("serve/locks/a.lock") is not None, "the late lock")
    assert child.stop() == "returned None\n"
    assert s3.get("serve/locks/a.lock") is None
    assert child.wait_for(r"^released sync lock that an earlier request left "
                          r"lock=s3://state/serve/locks/a\.lock$")


# --- under a supervisor -----------------------------------------------------------------------


def test_sample_systemd_unit_serves_the_example_and_drains_on_sigterm(tmp_path):
    # The unit's command and environment as systemd would run them, in a copy of the example
    # project, with this build's module and the DuckDB stand-in in place of the unit's paths.
    unit = (EXAMPLES / "vesk-serve.service").read_text(encoding="utf-8").splitlines()
    settings = [line.split("=", 1) for line in unit if "=" in line and not line.startswith("#")]
    prepare, command = (shlex.split(next(value for key, value in settings if key == name))
                        for name in ("ExecStartPre", "ExecStart"))
    assert prepare[1] == command[1] == "-c"
    env = child_env(tmp_path, {"PATH": os.path.join(FAKES, "duckdb") + os.pathsep +
                                       os.environ["PATH"]})
    for key, value in settings:
        name, _, text = value.partition("=")
        if key == "Environment" and name not in ("PYTHONPATH", "PATH"):
            env[name] = text
    project_dir = tmp_path / "examples"
    shutil.copytree(EXAMPLES, project_dir, ignore=shutil.ignore_patterns("target", ".vesk"))

    subprocess.run([sys.executable, "-c", prepare[2]], cwd=project_dir, env=env, check=True,
                   timeout=120)
    child = ServeChild(project_dir, command[2], env)
    try:
        child.wait_for(r"^started controllers, press Ctrl-C to stop controllers=")
        child.process.send_signal(signal.SIGTERM)
        assert child.finish() == ""  # exit status 0, so systemd does not restart it
    finally:
        child.kill()
    assert ("INFO", "received SIGTERM, shutting down...") in child.events()
    assert (project_dir / "target" / "graph.json").is_file()


# --- Ctrl-C typed at a terminal ----------------------------------------------------------------


def test_ctrl_c_at_the_terminal_reaches_the_running_stage(work, start):
    # serve runs as the session leader of a pseudo-terminal, so the terminal's Ctrl-C goes to its
    # process group, and not to the stage, which runs in a group of its own: serve passes it on.
    started, heard = work / "started", work / "heard"
    project(work, sync_doc("slow", f"trap 'echo INT > {heard}; exit 0' INT; touch {started}; "
                                   "while :; do sleep 0.05; done"),
            asset_doc("a", [check("c", "false")], sync="slow"))
    master, slave = os.openpty()

    def take_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    try:
        child = start(preexec_fn=take_terminal)
        wait_until(started.exists, "the stage starting")
        os.write(master, b"\x03")
        assert child.finish() == "returned None\n"
    finally:
        os.close(master)
        os.close(slave)
    assert heard.read_text() == "INT\n"
    (sync,) = rows(work, "SELECT asset_name, exit_code FROM sync_logs")
    assert sync == ("a", 0)
