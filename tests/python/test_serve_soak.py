"""A bounded soak of serve: the example project on the real DuckDB engine (tests/fakes/duckdb),
plus assets evaluated every second that drift and whose syncs fail at random, served for
VESK_SOAK_SECONDS (default 120) in a child interpreter, then stopped with SIGINT. Afterwards the
child has no zombie child and no descriptor it did not have before serve, every stage row of the
log has its output files, and no lock is left."""
import json
import os
import shutil
import sqlite3
import subprocess
import time

import pytest

from serve_child import ServeChild, child_env, serve_script
from vesk_project import doc

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DUCKDB = os.path.join(ROOT, "tests", "fakes", "duckdb")
SECONDS = float(os.environ.get("VESK_SOAK_SECONDS", "120"))
RANDOM_BYTE = "$(od -An -N1 -tu1 /dev/urandom)"

# What the child prints after serve returns: its descriptors before and after, and its zombies.
AFTER = """
    import json
    def described():
        found = {}
        for fd in os.listdir('/proc/self/fd'):
            try:
                found[fd] = os.readlink(f'/proc/self/fd/{fd}')
            except OSError:
                pass
        return found
    after = described()
    zombies = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if fields[0] == 'Z' and int(fields[1]) == os.getpid():
            zombies.append(pid)
    print(json.dumps({'before': before, 'after': after, 'zombies': zombies}), flush=True)
    """


def soak_documents(count):
    """Assets evaluated every second, ready about five times in eight; their syncs touch the
    warehouse and fail about one time in three. Half of them read raw_orders, so that they share
    the example's controller; the others each have one of their own."""
    docs = [doc("Sync", "flaky", {"run": {"type": "Command", "args": [
        "sh", "-c", f"duckdb warehouse.duckdb -c 'select 1' >/dev/null && [ {RANDOM_BYTE} -lt 170 ]"]}})]
    for i in range(count):
        docs.append(doc("Conditions", f"soak-{i}-checks", [{
            "type": "Command", "name": "coin", "interval": "1s",
            "run": ["sh", "-c", f"[ {RANDOM_BYTE} -lt 160 ]"]}]))
        docs.append(doc("Asset", f"soak_{i}", {
            "upstreams": ["raw_orders"] if i % 2 == 0 else [],
            "onDrift": [{"conditions": f"soak-{i}-checks", "sync": "flaky"}]}))
    return docs


@pytest.mark.skipif(SECONDS <= 0, reason="VESK_SOAK_SECONDS is 0")
def test_serve_soak(tmp_path):
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    shutil.copytree(os.path.join(ROOT, "examples"), work,
                    ignore=shutil.ignore_patterns(".vesk", "target", "exports", "warehouse.duckdb*"))
    # No export: its generated assets call the command-line program, which is not here.
    (work / "vesk.yaml").write_text("veskDir: .vesk\ndefaultTimeout: 5m\n")
    (work / ".vesk").mkdir()
    (work / "resources" / "soak.yaml").write_text("---\n".join(soak_documents(8)))
    env = child_env(home, {"PATH": DUCKDB + os.pathsep + os.environ["PATH"],
                           "TMPDIR": str(tmp_path)})
    for script in ("ingest/raw_orders.sql", "ingest/raw_customers.sql"):
        subprocess.run(["duckdb", "warehouse.duckdb", "-f", script], cwd=work, env=env,
                       check=True, capture_output=True)

    script = ("import os\nbefore = {fd: os.readlink(f'/proc/self/fd/{fd}') "
              "for fd in os.listdir('/proc/self/fd') if os.path.exists(f'/proc/self/fd/{fd}')}\n"
              + serve_script("'resources', 'target', []", AFTER))
    child = ServeChild(work, script, env)
    try:
        child.wait_for(r"^started controllers, press Ctrl-C to stop controllers=5$")
        time.sleep(SECONDS)  # the soak itself: whatever serve does meanwhile
        out = child.stop()
    finally:
        child.kill()
    returned, report = out.splitlines()
    assert returned == "returned None"
    report = json.loads(report)
    assert report["zombies"] == []
    # A child still running when its evaluation was abandoned is handed to the process-wide
    # reaper, whose thread and one eventfd then stay for the life of the process; nothing else may.
    new = {fd: what for fd, what in report["after"].items() if fd not in report["before"]}
    assert list(new.values()) in ([], ["anon_inode:[eventfd]"]), report

    events = child.events()
    assert any(text.startswith("sync completed") for _, text in events)
    assert not [e for e in events if e[0] == "ERROR" and "sync failed" not in e[1]
                and "evaluation failed" not in e[1]], events
    db = sqlite3.connect(work / ".vesk" / "logs.db")
    stages = db.execute("SELECT stdout_path, stderr_path FROM sync_logs "
                        "WHERE sync_type = 'sync'").fetchall()
    db.close()
    assert stages
    for paths in stages:  # relative to the directory serve ran in
        assert all(os.path.isfile(work / path) for path in paths), paths
    assert os.listdir(work / ".vesk" / "locks") == []
