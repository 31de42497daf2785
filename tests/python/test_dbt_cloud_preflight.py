"""execute_sync_proposal's dbt Cloud preflight through the module: an asset whose compiled file
carries dbt Cloud job ids is not synced while a run of one of those jobs is in progress, unless
forced. Projects are compiled against the dbt Cloud stand-in (the job listing gives the job ids),
proposed with propose_sync and executed; the stage appends the asset's name to "synced". The
credentials file is the default "~/.dbt/dbt_cloud.yml" under a fresh HOME, and the current
directory is a fresh project whose "vesk.yaml" keeps the locks in ".vesk" beside it."""
import json
import os
import subprocess
import sys
import time

import pytest

import _vesk_core as m
from dbt_cloud_project import (  # noqa: F401 (fixtures)
    JOBS, RUNS, asset, cloud, connection, project, write_credentials)

# The stage of every sync: appends the asset's name to "synced" in the current directory.
RECORD = ["sh", "-c", 'echo "$0" >> synced', "{{ asset.name }}"]

# Jobs 11 and 13 build orders, 12 customers, 14 payments; 15 builds nothing it can name.
JOB_LISTING = json.dumps({"data": [
    {"id": 11, "execute_steps": ["dbt run --select orders"]},
    {"id": 12, "execute_steps": ["dbt build -s +customers+"]},
    {"id": 13, "execute_steps": ["dbt seed", "dbt run -s orders+"]},
    {"id": 14, "execute_steps": ["dbt run --select payments"]},
    {"id": 15, "execute_steps": ["dbt run --select tag:nightly"]},
]})


def runs(*job_ids, first_run=901):
    """The answer to the runs query: runs in progress (and those only, as the query asks), one
    per job id in order, numbered from `first_run`; a job id of None leaves "job_id" out."""
    data = []
    for number, job_id in enumerate(job_ids, start=first_run):
        run = {"id": number, "status": 3, "status_humanized": "Running"}
        if job_id is not None:
            run["job_id"] = job_id
        data.append(run)
    return {"body": json.dumps({"data": data})}


@pytest.fixture
def work(tmp_path, monkeypatch, cloud):
    home = tmp_path / "home"
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    (work / "vesk.yaml").write_text("veskDir: .vesk\n", encoding="utf-8")
    write_credentials(home / ".dbt", cloud.credentials())
    return work


def compile_shop(cloud, project, *documents):
    """Compiles `documents` beside the dbt connection "warehouse" with the default credentials
    file, with JOB_LISTING as the account's jobs; the stand-in's records are emptied after."""
    cloud.answer({JOBS: {"body": JOB_LISTING}})
    project.write(*documents, credentials_file="", run=RECORD)
    project.compile()
    assert [r["path"] for r in cloud.take_requests()] == [JOBS]
    cloud.take_proxy_log()


def proposal_of(project, name):
    proposals = json.loads(m.propose_sync(str(project.target), [name], "sync"))
    assert [p["asset"] for p in proposals] == [name]
    return json.dumps(proposals[0])


def sync(project, name, **kwargs):
    """Proposes and executes the sync of `name`: its result, or the text of its error."""
    proposal = proposal_of(project, name)
    try:
        return json.loads(m.execute_sync_proposal(proposal, "sync", **kwargs))
    except RuntimeError as error:
        return error.args[0]


def synced(work):
    path = work / "synced"
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def refusal(name, *lines):
    return ("dbt Cloud error: dbt Cloud has running jobs that include asset '%s':\n%s\n"
            "Use --force to override." % (name, "\n".join(lines)))


# Run beside the sync, which keeps the calling thread and the interpreter lock: waits (at most 30
# seconds) for a request to reach the stand-in, reports whether the lock of "orders" is held, and
# then creates the file named second, which lets the stand-in answer.
WATCH_LOCK = """
import os, sys, time
deadline = time.monotonic() + 30
while os.path.getsize(sys.argv[1]) == 0 and time.monotonic() < deadline:
    time.sleep(0.01)
print(os.listdir(".vesk/locks") if os.path.isdir(".vesk/locks") else None)
open(sys.argv[2], "w").close()
"""


def test_a_running_job_refuses_the_sync_while_the_lock_is_held(cloud, project, work, tmp_path):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    assert project.job_ids("orders") == [11, 13]
    # The answer waits until the watcher has looked, so that the lock is seen while the preflight
    # waits for it.
    release = tmp_path / "release"
    cloud.answer({RUNS: {**runs(13, 14, 11), "hold_until": str(release)}})
    proposal = proposal_of(project, "orders")
    watcher = subprocess.Popen(
        [sys.executable, "-c", WATCH_LOCK, str(cloud.requests_file), str(release)],
        stdout=subprocess.PIPE, text=True)
    try:
        with pytest.raises(RuntimeError) as raised:
            m.execute_sync_proposal(proposal, "sync")
    finally:
        lock_seen, _ = watcher.communicate(timeout=60)

    assert raised.value.args == (refusal("orders", "  job-13 (Running)", "  job-11 (Running)"),)
    requests = cloud.take_requests()
    assert [(r["method"], r["path"]) for r in requests] == [("GET", RUNS)]
    assert requests[0]["headers"]["authorization"] == "Token tok-secret"
    assert requests[0]["headers"]["content-type"] == "application/json"
    assert cloud.take_proxy_log() == ["CONNECT cloud.stand-in.test:443"]
    assert lock_seen == "['orders.lock']\n"
    assert os.listdir(".vesk/locks") == []
    assert synced(work) == []


def runs_page(*job_ids, total, first_run=901):
    """A page of the runs listing: runs(...) with the listing's pagination."""
    answer = json.loads(runs(*job_ids, first_run=first_run)["body"])
    answer["extra"] = {"pagination": {"count": len(job_ids), "total_count": total}}
    return {"body": json.dumps(answer)}


def test_a_running_job_on_a_later_page_refuses_the_sync(cloud, project, work):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    # The first page holds only runs of other jobs; job 13 runs on the second.
    later = RUNS + "&limit=100&offset=2"
    cloud.answer({RUNS: runs_page(12, 14, total=3), later: runs_page(13, total=3, first_run=903)})
    assert sync(project, "orders") == refusal("orders", "  job-13 (Running)")
    assert [r["path"] for r in cloud.take_requests()] == [RUNS, later]
    assert synced(work) == []
    assert os.listdir(".vesk/locks") == []


# Listings of runs that would be asked for again and again: the service gives the first page
# whatever the offset, or counts one more run with every page. The check fails at the page that
# shows it, and the sync is refused with the lock released.
ENDLESS_RUNS = [
    pytest.param({RUNS: runs_page(12, 14, total=5),
                  RUNS + "&limit=100&offset=2": runs_page(12, 14, total=5)},
                 "the page of 'runs/?status=3&limit=100&offset=2' holds only items read before",
                 id="first_page_again"),
    pytest.param({RUNS: runs_page(12, 14, total=3),
                  **{RUNS + "&limit=100&offset=%d" % n: runs_page(14, total=n + 2, first_run=901 + n)
                     for n in range(2, 8)}},
                 "the listing of 'runs/?status=3' has grown past the 3 items its first page "
                 "counted: its total_count is 4 after 3 were read",
                 id="growing_with_every_page"),
]


@pytest.mark.parametrize("answers,message", ENDLESS_RUNS)
def test_a_runs_listing_that_would_never_end_refuses_the_sync(cloud, project, work, answers,
                                                              message):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    cloud.answer(answers)
    assert sync(project, "orders") == "dbt Cloud error: unexpected API response: " + message
    assert [r["path"] for r in cloud.take_requests()] == [RUNS, RUNS + "&limit=100&offset=2"]
    assert synced(work) == []
    assert os.listdir(".vesk/locks") == []


def test_ctrl_c_ends_the_check_and_releases_the_lock(cloud, project, work):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    # dbt Cloud would answer after a minute, past the request's own limit of 30 seconds; Ctrl-C
    # comes from another process once the request has arrived (the call keeps the interpreter lock
    # while it waits).
    cloud.answer({RUNS: {**runs(13), "delay_ms": 60_000}})
    proposal = proposal_of(project, "orders")
    with cloud.interrupt_on_request("GET", RUNS) as interrupter:
        with pytest.raises(KeyboardInterrupt):
            m.execute_sync_proposal(proposal, "sync")
        returned = time.time()
    # About a second; the bound leaves a loaded machine room, and is well short of the request's
    # limit that would end the check without Ctrl-C.
    assert returned - interrupter.interrupted_at() < 10
    assert [r["path"] for r in cloud.take_requests()] == [RUNS]
    assert synced(work) == []
    assert os.listdir(".vesk/locks") == []


def test_force_syncs_without_asking_dbt_cloud(cloud, project, work):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    cloud.answer({RUNS: runs(11)})
    result = sync(project, "orders", force=True)
    assert result["success"] is True
    assert synced(work) == ["orders"]
    assert cloud.take_requests() == []
    assert cloud.take_proxy_log() == []
    assert os.listdir(".vesk/locks") == []


def test_syncs_when_no_job_of_the_asset_is_running(cloud, project, work):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    # Runs of other jobs, and a run without a job id (job 0), do not hold the sync back.
    for answer in (runs(), runs(12, None, 14)):
        cloud.answer({RUNS: answer})
        assert sync(project, "orders")["success"] is True
        assert [r["path"] for r in cloud.take_requests()] == [RUNS]
    assert synced(work) == ["orders", "orders"]
    assert os.listdir(".vesk/locks") == []


def test_only_the_jobs_mapped_onto_the_asset_count(cloud, project, work):
    compile_shop(
        cloud, project,
        asset("orders", "warehouse"),
        asset("shop.customers", "warehouse", model_name="customers"),
        asset("shop.orders", "warehouse", model_name="orders_v2"),
        # Named like a model that job 14 builds, but on no dbt connection: no job ids.
        asset("payments"),
        connection("lake", "{type: duckdb, path: lake.duckdb}"),
        asset("payments_lake", "lake", model_name="payments"))
    assert {name: project.job_ids(name) for name in
            ("orders", "shop.customers", "shop.orders", "payments", "payments_lake")} == {
        "orders": [11, 13], "shop.customers": [12], "shop.orders": None, "payments": None,
        "payments_lake": None}
    cloud.answer({RUNS: runs(14, 12, 15, 13, None)})

    cases = [
        ("orders", refusal("orders", "  job-13 (Running)"), 1),
        ("shop.customers", refusal("shop.customers", "  job-12 (Running)"), 1),
        ("shop.orders", None, 0),
        ("payments", None, 0),
        ("payments_lake", None, 0),
    ]
    for name, refused, requests in cases:
        outcome = sync(project, name)
        if refused is None:
            assert outcome["success"] is True, name
        else:
            assert outcome == refused, name
        assert [r["path"] for r in cloud.take_requests()] == [RUNS] * requests, name
    assert synced(work) == ["shop.orders", "payments", "payments_lake"]
    assert os.listdir(".vesk/locks") == []


FAILURES = [
    ("server_error", {"status": 500, "body": "down"}, None,
     "API request failed: http status: 500"),
    ("unauthorised", {"status": 401}, None, "API request failed: http status: 401"),
    ("not_json", {"body": "<html></html>"}, None,
     "unexpected API response: json: syntax error while parsing value - invalid literal at "
     "line 1 column 1"),
    ("no_data", {"body": '{"runs": []}'}, None,
     "unexpected API response: json: missing field `data` at line 1 column 12"),
    ("run_without_id", {"body": '{"data": [{"job_id": 11}]}'}, None,
     "unexpected API response: json: missing field `id` at line 1 column 24"),
    ("null_status", {"body": '{"data": [{"id": 1, "job_id": 11, "status_humanized": null}]}'},
     None, "unexpected API response: json: invalid type: unit value, expected a string at line 1 "
     "column 55"),
    ("credentials_gone", runs(), "",
     "failed to read credentials file: {home}/.dbt/dbt_cloud.yml: No such file or directory "
     "(os error 2)"),
    ("credentials_without_token", runs(),
     "account-id: 12345\naccount-host: cloud.stand-in.test\n",
     "missing required field 'token-value' in credentials file"),
]


@pytest.mark.parametrize("answer,credentials,message", [c[1:] for c in FAILURES],
                         ids=[c[0] for c in FAILURES])
def test_a_preflight_that_fails_refuses_the_sync(cloud, project, work, answer, credentials,
                                                 message):
    compile_shop(cloud, project, asset("orders", "warehouse"))
    cloud.answer({RUNS: answer})
    home = os.environ["HOME"]
    if credentials == "":
        os.remove(os.path.join(home, ".dbt", "dbt_cloud.yml"))
    elif credentials is not None:
        write_credentials(os.path.join(home, ".dbt"), credentials)
    assert sync(project, "orders") == "dbt Cloud error: " + message.format(home=home)
    assert len(cloud.take_requests()) == (1 if credentials is None else 0)
    assert synced(work) == []
    assert os.listdir(".vesk/locks") == []
    # Forced, the sync goes ahead whatever dbt Cloud would answer.
    assert sync(project, "orders", force=True)["success"] is True
    assert synced(work) == ["orders"]
