"""A bounded soak of serve: the example project on the real DuckDB engine (tests/fakes/duckdb),
plus assets evaluated every second that drift and whose syncs fail at random, served for
VESK_SOAK_SECONDS (default 120) in a child interpreter, then stopped with SIGINT. For a sixth of
the time, after the first third, every condition and stage is slow (a load spike: more of them run at once); once it is
over, serve's threads, descriptors and child processes go back to what they were before it.
Afterwards the child has no zombie child and no descriptor it did not have before serve, every
stage that ran (each records its execution id) has its row, every condition run that serve saw
to its end lies inside an evaluation row of its asset, every stage row of the log has its output
files, and no lock is left."""
import bisect
import datetime
import json
import os
import shutil
import sqlite3
import subprocess
import time

import pytest

from serve_child import ServeChild, child_env, serve_script, wait_until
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


# Headroom of the counts compared before and after the spike: a condition or stage starting or
# ending at the moment of a look.
FEW = 4


def soak_documents(count, record):
    """Assets evaluated every second, ready about five times in eight; their syncs touch the
    warehouse and fail about one time in three. Half of them read raw_orders, so that they share
    the example's controller; the others each have one of their own. Each stage appends its
    execution id to `record`/stages, each condition run its asset and the time to `record`/evals;
    while `record`/spike exists, each takes two seconds more."""
    slow = f"[ -e {record}/spike ] && sleep 2;"
    docs = [doc("Sync", "flaky", {"run": {"type": "Command", "args": [
        "sh", "-c", f'echo "$VESK_EXECUTION_ID" >> {record}/stages; {slow} '
        f"duckdb warehouse.duckdb -c 'select 1' >/dev/null && [ {RANDOM_BYTE} -lt 170 ]"]}})]
    for i in range(count):
        docs.append(doc("Conditions", f"soak-{i}-checks", [{
            "type": "Command", "name": "coin", "interval": "1s",
            "run": ["sh", "-c", f"echo soak_{i} $(date +%s%N) >> {record}/evals; {slow} "
                    f"[ {RANDOM_BYTE} -lt 160 ]"]}]))
        docs.append(doc("Asset", f"soak_{i}", {
            "upstreams": ["raw_orders"] if i % 2 == 0 else [],
            "onDrift": [{"conditions": f"soak-{i}-checks", "sync": "flaky"}]}))
    return docs


def counts(pid):
    """Threads, descriptors and descendant processes of `pid`."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    descendants, todo = 0, [pid]
    while todo:
        below = children.get(todo.pop(), [])
        descendants += len(below)
        todo += below
    return {"threads": len(os.listdir(f"/proc/{pid}/task")),
            "descriptors": len(os.listdir(f"/proc/{pid}/fd")), "processes": descendants}


def settled(pid, seconds):
    """The least of each count over `seconds` of looks (conditions and stages come and go)."""
    least, end = None, time.monotonic() + seconds
    while True:
        now = counts(pid)
        least = now if least is None else {k: min(v, now[k]) for k, v in least.items()}
        if time.monotonic() >= end:
            return least
        time.sleep(0.2)


def nanoseconds(stamp):
    """An RFC 3339 UTC time of the log ("2024-03-05T10:15:30.123456789+00:00") as nanoseconds
    since the epoch; the fraction may have up to nine digits."""
    whole, _, rest = stamp.partition(".")
    fraction = rest.split("+")[0] if rest else ""
    seconds = datetime.datetime.fromisoformat(whole.removesuffix("+00:00") + "+00:00").timestamp()
    return int(seconds) * 10**9 + int((fraction + "000000000")[:9])


@pytest.mark.skipif(SECONDS <= 0, reason="VESK_SOAK_SECONDS is 0")
def test_serve_soak(tmp_path):
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    shutil.copytree(os.path.join(ROOT, "examples"), work,
                    ignore=shutil.ignore_patterns(".vesk", "target", "exports", "warehouse.duckdb*"))
    # No export: its generated assets call the command-line program, which is not here.
    (work / "vesk.yaml").write_text("veskDir: .vesk\ndefaultTimeout: 5m\n")
    (work / ".vesk").mkdir()
    record = tmp_path / "record"
    record.mkdir()
    (work / "resources" / "soak.yaml").write_text("---\n".join(soak_documents(8, record)))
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
        started = time.monotonic()
        # The soak itself: whatever serve does meanwhile. Once the threads of the start have
        # been idle for their limit, the counts are taken, then a spike of a sixth of the time.
        time.sleep(SECONDS / 3)
        before = settled(child.process.pid, 2)
        (record / "spike").touch()
        time.sleep(SECONDS / 6)
        during = counts(child.process.pid)
        (record / "spike").unlink()
        # The spike's threads end once idle for their limit, its conditions and stages once they
        # are done; the rest of the soak is the wait.
        wait_until(lambda: all(v <= before[k] + FEW for k, v in counts(child.process.pid).items()),
                   "counts back", max(SECONDS - (time.monotonic() - started), 60))
        after = settled(child.process.pid, 2)
        time.sleep(max(0, SECONDS - (time.monotonic() - started)))
        stopped_at = time.time_ns()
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
    print("counts before, during and after the spike:", before, during, after)
    for what in ("threads", "descriptors", "processes"):
        assert after[what] <= before[what] + FEW, (what, before, during, after)
    assert not [e for e in events if e[1].startswith("failed to log")], events

    db = sqlite3.connect(work / ".vesk" / "logs.db")
    stages = db.execute("SELECT stdout_path, stderr_path FROM sync_logs "
                        "WHERE sync_type = 'sync'").fetchall()
    executions = {row[0] for row in db.execute(
        "SELECT execution_id FROM sync_logs WHERE stage = 'run' AND sync_type = 'sync'")}
    windows = {}
    for asset, start, end in db.execute(
            "SELECT asset_name, started_at, finished_at FROM evaluate_logs "
            "WHERE asset_name LIKE 'soak_%' ORDER BY started_at"):
        windows.setdefault(asset, []).append((nanoseconds(start), nanoseconds(end)))
    db.close()
    # Every stage that ran was drained and logged, at shutdown too.
    ran = (record / "stages").read_text().split()
    assert ran and [e for e in ran if e not in executions] == [], len(ran)
    # Every condition run has the row of its evaluation, but for those of evaluations that
    # shutdown abandoned (begun in its last seconds).
    runs = [line.split() for line in (record / "evals").read_text().splitlines()]
    unlogged = []
    for asset, at in runs:
        at = int(at)
        if at > stopped_at - 5 * 10**9:
            continue
        spans = windows.get(asset, [])
        i = bisect.bisect_right(spans, (at, float("inf")))
        if not any(s <= at <= e for s, e in spans[max(0, i - 3):i]):
            unlogged.append((asset, at))
    print(f"stages run {len(ran)}, condition runs {len(runs)}, evaluation rows "
          f"{sum(map(len, windows.values()))}")
    assert unlogged == [], (len(unlogged), len(runs))
    assert stages
    for paths in stages:  # relative to the directory serve ran in
        assert all(os.path.isfile(work / path) for path in paths), paths
    assert os.listdir(work / ".vesk" / "locks") == []
