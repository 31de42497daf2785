"""execute_sync_proposal with its sync lock in a bucket: S3 on moto_server, GCS on our stand-in.
Each test gets a fresh HOME and working directory whose "vesk.yaml" names the bucket under a
prefix of the test's own, and the environment that points the module at the stand-in."""
import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

import _vesk_core as m
from bucket_stand_ins import STORES
from vesk_project import doc, fresh_home_and_cwd

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


@pytest.fixture(scope="module", params=sorted(STORES))
def store(request, tmp_path_factory):
    started = STORES[request.param](str(tmp_path_factory.mktemp(request.param))).start()
    yield started
    started.stop()


@pytest.fixture
def prefix(request):
    """The test's own prefix in the shared bucket."""
    return re.sub(r"[^a-z0-9]+", "-", request.node.name.lower()).strip("-")


@pytest.fixture
def work(store, prefix, tmp_path, monkeypatch):
    """The working directory. Its project file writes the prefix with slashes around it, which the
    keys do not show."""
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    store.configure(monkeypatch)
    (work / "vesk.yaml").write_text(store.backend(f"/{prefix}/") + "lockTtlSeconds: 120\n",
                                    encoding="utf-8")
    return work


def compile_asset(root, name, run):
    """An asset whose one condition never holds and whose sync runs the shell script `run`."""
    documents = [
        doc("Conditions", f"{name}-checks", [{"type": "Command", "name": "never",
                                              "run": ["false"]}]),
        doc("Sync", f"{name}-sync", {"run": {"type": "Command", "args": ["sh", "-c", run]}}),
        doc("Asset", name, {"onDrift": [{"conditions": f"{name}-checks", "sync": f"{name}-sync"}]}),
    ]
    (root / "resources").mkdir(exist_ok=True)
    (root / "resources" / "resources.yaml").write_text("---\n".join(documents), encoding="utf-8")
    m.compile_assets("resources", "target")


def proposal_of(name):
    proposals = json.loads(m.propose_sync("target", [name], "sync"))
    return json.dumps(proposals[0])


def orders_losing_answers(work, store, prefix, lost, what):
    """The asset "orders", whose sync touches "ran", compiled, with the GCS stand-in set to lose
    the answers `lost` to its lock's requests: (method, when carried out, answer) of each, in turn
    (see tests/fakes/gcs_server.py). Skips on another store, which cannot (`what` it does). Answers
    the lock's key and the asset's proposal."""
    if store.kind != "gcs":
        pytest.skip("only the GCS stand-in " + what)
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    proposal = proposal_of("orders")
    store.lose_answers([{"method": method, "name": key, "carry_out": carry_out, "answer": answer}
                        for method, carry_out, answer in lost])
    return key, proposal


def lock_record(execution_id, acquired_at, ttl):
    return json.dumps({"execution_id": execution_id, "acquired_at_epoch_secs": acquired_at,
                       "ttl_secs": ttl}, separators=(",", ":")).encode()


def test_lock_is_a_compact_object_during_the_stage(work, store, prefix):
    key = f"{prefix}/locks/a.lock"
    compile_asset(work, "a", store.curl_command(key))
    before = int(time.time())
    result = json.loads(m.execute_sync_proposal(proposal_of("a"), "sync"))
    assert result["success"], result
    held = result["stages"][0]["stdout"]
    assert re.fullmatch(r'\{"execution_id":"(%s)","acquired_at_epoch_secs":(\d+),"ttl_secs":120\}'
                        % UUID, held), held
    assert before <= json.loads(held)["acquired_at_epoch_secs"] <= time.time()
    assert store.get(key) is None


@pytest.mark.parametrize("stored,taken", [
    (lock_record("someone-else", int(time.time()) + 3600, 3600), False),
    (lock_record("crashed-run", 1000, 60), True),
    (b'{"execution_id":', True),
], ids=["live", "expired", "unparsable"])
def test_lock_found_in_the_bucket(work, store, prefix, stored, taken):
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    store.put(key, stored)
    proposal = proposal_of("orders")
    if taken:
        assert json.loads(m.execute_sync_proposal(proposal, "sync"))["success"]
        assert (work / "ran").exists()
        assert store.get(key) is None
    else:
        with pytest.raises(RuntimeError) as raised:
            m.execute_sync_proposal(proposal, "sync")
        assert raised.value.args == ("failed to acquire sync lock for asset 'orders'",)
        assert not (work / "ran").exists()
        assert store.get(key) == stored


CHILD = """
import json, sys
import _vesk_core as m
print(json.dumps(json.loads(m.execute_sync_proposal(sys.argv[1], "sync"))["success"]))
"""


def test_two_processes_exclude_each_other(work, store):
    compile_asset(work, "orders", "touch started; while [ ! -e go ]; do sleep 0.05; done")
    proposal = proposal_of("orders")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(m.__file__)))
    child = subprocess.Popen([sys.executable, "-c", CHILD, proposal], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        while not (work / "started").exists():
            assert child.poll() is None, child.stderr.read()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        with pytest.raises(RuntimeError) as raised:
            m.execute_sync_proposal(proposal, "sync")
        assert raised.value.args == ("failed to acquire sync lock for asset 'orders'",)
    finally:
        (work / "go").touch()
        out, err = child.communicate(timeout=120)
    assert (child.returncode, out) == (0, "true\n"), err
    # The first holder released the lock: the second process takes it now.
    assert json.loads(m.execute_sync_proposal(proposal, "sync"))["success"]


def test_invalid_asset_name_fails_before_any_request(work, store):
    compile_asset(work, "orders", "touch ran")
    proposal = json.loads(proposal_of("orders"))
    proposal["_yaml"] = proposal["_yaml"].replace("name: orders", "name: ..", 1)
    assert "name: .." in proposal["_yaml"]
    before = store.request_count()
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(json.dumps(proposal), "sync")
    assert raised.value.args == ("lock storage error: invalid filename: ..",)
    assert store.request_count() == before
    assert not (work / "ran").exists()


CREATE_CUT_SHORT = ("lock storage error: I/O error: GCS POST of '{key}' in bucket 'state' failed: "
                    "transfer closed with 991 bytes remaining to read")
CREATE_UNPROVEN = ("lock storage error: I/O error: GCS POST of '{key}' in bucket 'state' answered "
                   "200 without the object written: the answer names no object")
# A success status whose body is not what the service answers for the work done.
BARE_OK = {"status": 200, "body": "{}"}


# A lock request whose answer is lost may have been carried out, or be carried out later: the lock
# is read back, released before the call returns, and the call waits out the while in which a
# late request could still leave one. A release answered by a transient error is tried again. No
# lock stays behind.
@pytest.mark.parametrize("lost,error", [
    ([("POST", True, "cut")], None),
    ([("POST", True, "cut"), ("GET", False, "cut")], CREATE_CUT_SHORT),
    # The create reaches the bucket two seconds after the read-back found no lock.
    ([("POST", 2, "cut")], CREATE_CUT_SHORT),
    ([("DELETE", False, "cut"), ("GET", False, "cut")], None),
    ([("DELETE", False, 503), ("GET", False, 503)], None),
    # A create answered 200 without the object it wrote is read back like one whose answer was
    # lost: held when it was carried out, failed (and waited out) when it was not.
    ([("POST", True, BARE_OK)], None),
    ([("POST", False, BARE_OK)], CREATE_UNPROVEN),
    # A release answered 200, not 204: the lock is read back, and deleted again while it stands.
    ([("DELETE", True, {"status": 200})], None),
    ([("DELETE", False, {"status": 200})], None),
], ids=["create", "create_and_read_back", "create_lands_after_the_read_back",
        "release_and_read_back", "release_and_read_back_answered_503",
        "create_answered_without_the_object", "create_answered_without_the_object_not_done",
        "release_answered_200", "release_answered_200_not_done"])
def test_lock_request_without_an_answer(work, store, prefix, lost, error):
    """`lost`: (method, when carried out, answer) of each request whose answer is lost, in turn
    (see tests/fakes/gcs_server.py)."""
    key, proposal = orders_losing_answers(work, store, prefix, lost, "loses answers on request")
    if error is None:
        assert json.loads(m.execute_sync_proposal(proposal, "sync"))["success"]
    else:
        with pytest.raises(RuntimeError) as raised:
            m.execute_sync_proposal(proposal, "sync")
        assert raised.value.args == (error.format(key=key),)
    assert store.lose_answers() == []
    assert (work / "ran").exists() == (error is None)
    # What was held in the network reaches the bucket before the lock is looked at.
    late = [carry_out for _, carry_out, _ in lost if not isinstance(carry_out, bool)]
    deadline = time.monotonic() + 60
    while len(store.late_requests(key)) < len(late):
        assert time.monotonic() < deadline, "the late request never came"
        time.sleep(0.05)
    assert store.get(key) is None


def test_refused_lock_request_without_an_answer_finds_the_lock_busy(work, store, prefix):
    # Another holder's live lock stands; the create's refusal is lost, and the read-back shows that
    # lock: the answer is the one of a refusal, not a storage error.
    if store.kind != "gcs":
        pytest.skip("only the GCS stand-in loses answers on request")
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    held = lock_record("someone-else", int(time.time()), 3600)
    store.put(key, held)
    proposal = proposal_of("orders")
    store.lose_answers([{"method": "POST", "name": key, "carry_out": True, "answer": "cut"}])
    with pytest.raises(RuntimeError) as raised:
        m.execute_sync_proposal(proposal, "sync")
    assert raised.value.args == ("failed to acquire sync lock for asset 'orders'",)
    assert store.lose_answers() == []
    assert not (work / "ran").exists()
    assert store.get(key) == held


# A read answered 200 without the object's version (S3's ETag, GCS's generation), as a proxy or a
# faulty front could answer, shows nothing of the object: it counts as no answer at all.
UNPROVEN_READ = {"status": 200, "body": ""}


# A release that the bucket fails or turns away for a while is tried again, fenced as always,
# with a growing back-off, for as long as the call would wait for an unanswered create: seven 503s
# in a row (about seven seconds) leave no lock, and neither does a read of the lock answered
# without its version.
@pytest.mark.parametrize("method,answer,times", [
    ("DELETE", 503, 7),
    ("GET", UNPROVEN_READ, 1),
], ids=["delete_answered_503", "read_answered_without_its_version"])
def test_a_release_failing_for_seconds_leaves_no_lock(work, store, prefix, method, answer, times):
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    proposal = proposal_of("orders")
    store.lose_answers([{"method": method, "name": key, "carry_out": False, "answer": answer}]
                       * times)
    assert json.loads(m.execute_sync_proposal(proposal, "sync"))["success"]
    assert store.lose_answers() == []
    assert store.get(key) is None
    # The next sync of the asset takes the lock at once.
    assert json.loads(m.execute_sync_proposal(proposal, "sync"))["success"]


def run_child(work, code, *args):
    """Runs `code` in a fresh interpreter in `work`, with the module's log at WARN on its standard
    error, without colours; answers the child process, started."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(m.__file__)), NO_COLOR="1")
    return subprocess.Popen([sys.executable, "-c", "import _vesk_core as m\n"
                             "m.set_log_level('warn')\n" + code, *args], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


SYNC_AND_TIME = """
import json, sys, time
began = time.monotonic()
try:
    print(json.dumps(json.loads(m.execute_sync_proposal(sys.argv[1], "sync"))["success"]))
except BaseException as raised:
    print(type(raised).__name__, *raised.args)
print(time.monotonic() - began)
"""


# A release that still fails once that while has passed leaves the lock; the sync's result is
# its own, and an error names the lock's object, its holder and when it expires, so that an
# operator can remove it. So it is whether its deletes fail or its reads are answered without the
# lock's version.
@pytest.mark.parametrize("method,answer", [
    ("DELETE", 503),
    ("GET", UNPROVEN_READ),
], ids=["delete_answered_503", "read_answered_without_its_version"])
def test_an_outage_longer_than_the_retries_names_the_lock_left(work, store, prefix, method,
                                                                answer):
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    proposal = proposal_of("orders")
    store.lose_answers([{"method": method, "name": key, "carry_out": False, "answer": answer}]
                       * 40)
    child = run_child(work, SYNC_AND_TIME, proposal)
    try:
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert store.lose_answers() != []
    store.lose_answers([])
    assert child.returncode == 0, err
    result, took = out.splitlines()
    assert result == "true", err
    left = store.get(key)
    assert left is not None
    record = json.loads(left)
    expires = time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(
        record["acquired_at_epoch_secs"] + record["ttl_secs"] + 1))
    scheme = {"s3": "s3", "gcs": "gs"}[store.kind]
    assert (f" ERROR sync lock not released, it stays until it expires lock={scheme}://state/{key} "
            f"holder={record['execution_id']} expires_at={expires}\n") in err, err
    # The bucket answered each try: the warning says so, and names the lock as the error does.
    assert (f" WARN sync lock release failed, tried again later lock={scheme}://state/{key} "
            f"error={store.kind.upper()} {method} ") in err, err
    assert "unanswered, the lock is released later" not in err
    # The tries went on for about the while an unanswered create is waited for.
    assert 25 < float(took) < 60, err
    waits = re.findall(r" WARN waiting for unanswered sync lock requests, .* up_to=(\d+)s\n", err)
    assert len(waits) == 1 and 20 <= int(waits[0]) <= 30, err
    assert "may have left" not in err


# An outage that ends before those 30 seconds do is found by their last try, at their end: the
# bucket answers again 28 seconds after the first try, and no lock stays.
def test_a_release_outage_that_ends_within_the_tries_leaves_no_lock(work, store, prefix):
    if store.kind != "s3":
        pytest.skip("the tries are the same on either store")
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    proposal = proposal_of("orders")
    rules = [{"method": "DELETE", "name": key, "carry_out": False, "answer": 503}] * 100
    store.lose_answers(rules)
    child = run_child(work, SYNC_AND_TIME, proposal)
    try:
        # The first release's try has been answered once a rule is used.
        deadline = time.monotonic() + 120
        while len(store.lose_answers()) == len(rules):
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        time.sleep(28)
        store.lose_answers([])
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    result, took = out.splitlines()
    assert result == "true", err
    assert store.get(key) is None
    assert " WARN sync lock release failed, tried again later " in err, err
    assert " ERROR " not in err
    assert "may have left" not in err
    assert float(took) < 60, err
    # The next sync of the asset takes the lock at once.
    assert json.loads(m.execute_sync_proposal(proposal, "sync"))["success"]


CTRL_C_DURING_THE_WAIT = """
import json, sys, time
began = time.monotonic()
try:
    m.execute_sync_proposal(sys.argv[1], "sync")
    print("returned")
except BaseException as raised:
    print(type(raised).__name__, *raised.args)
print(time.monotonic() - began)
"""

WAITING = (r" WARN waiting for unanswered sync lock requests, which the bucket may still carry out "
           r"and so leave a lock; {} up_to=(\d+)s\n")
FIRST_CTRL_C = "Ctrl-C ends the call after the wait, a second Ctrl-C ends the wait at once"
NEXT_CTRL_C = "Ctrl-C again ends the wait at once"
LEFT = (" WARN sync locks that unanswered requests may have left stay until their time-to-live "
        "locks=1\n")


# The lock's create goes unanswered and is not carried out: the call waits until no late create
# can land, 30 seconds after the request went out, and says so when the wait begins. One Ctrl-C
# ends the call with KeyboardInterrupt once the wait is over; a second one ends the wait at once,
# saying what may be left, and ending the request under way of a bucket that has stopped
# answering. `answer`: the create's; `before` and `during`: the Ctrl-Cs while the create is held
# in the network and once the wait has begun; `frozen`: the bucket stops answering as the wait
# begins, so that the wait's next request is held when the Ctrl-Cs come.
@pytest.mark.parametrize("answer,before,during,frozen", [
    (503, 0, 1, False),
    (503, 0, 2, False),
    ("silent", 1, 1, False),
    (503, 0, 2, True),
], ids=["once_during_the_wait", "twice_during_the_wait", "during_the_request_and_the_wait",
        "twice_while_the_bucket_holds_a_request"])
def test_ctrl_c_while_an_unanswered_lock_request_is_waited_for(work, store, prefix, answer,
                                                               before, during, frozen):
    if store.kind != "gcs":
        pytest.skip("the wait is the same on either store; the GCS stand-in holds a request")
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "touch ran")
    proposal = proposal_of("orders")
    store.lose_answers([{"method": "POST", "name": key, "carry_out": False, "answer": answer}])
    child = run_child(work, CTRL_C_DURING_THE_WAIT, proposal)
    try:
        # The create has reached the stand-in once its rule is used up.
        while before and store.lose_answers() != []:
            assert child.poll() is None, child.communicate()
            time.sleep(0.05)
        held_from = time.monotonic()
        for _ in range(before):
            child.send_signal(signal.SIGINT)
        # The child's standard error, read until the wait's announcement.
        err = ""
        while " WARN waiting for unanswered sync lock requests" not in err:
            line = child.stderr.readline()
            assert line, (err, child.communicate())
            err += line
        if before:
            # A first Ctrl-C lets the request run on: it fails only at the client's stall limit.
            assert time.monotonic() - held_from >= 14, err
        if frozen:
            # Connections are still taken, and no request answered: the round after the first
            # pause (a second at most) is held until the client's stall limit.
            os.killpg(store.process.pid, signal.SIGSTOP)
            time.sleep(2)
        for _ in range(during):
            time.sleep(0.5)
            child.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        out, rest = child.communicate(timeout=120)
        returned = time.monotonic()
    finally:
        child.kill()
        if frozen:
            os.killpg(store.process.pid, signal.SIGCONT)
    err += rest
    assert child.returncode == 0, err
    outcome, took = out.splitlines()
    assert outcome == "KeyboardInterrupt", err
    assert store.lose_answers() == []
    assert store.get(key) is None
    assert not (work / "ran").exists()
    waiting = re.search(WAITING.format(NEXT_CTRL_C if before else FIRST_CTRL_C), err)
    assert waiting, err
    # What came back for the create, and the lock by its address.
    said = "request unanswered" if answer == "silent" else "request failed"
    assert (f" WARN sync lock {said}, the lock is released later lock=gs://state/{key} "
            "error=GCS POST ") in err, err
    # Counted from the request: at most 30 seconds, and 5 more for a release that fails then.
    assert 15 <= int(waiting.group(1)) <= 35, err
    if before + during == 1:
        # Not before the while in which the create could still land has passed.
        assert float(took) >= 29.5, err
        assert LEFT not in err
    else:
        assert returned - interrupted < 10, err
        assert float(took) < 25, err
        assert LEFT in err


# Two Ctrl-Cs while the sync's own lock request is held by the bucket end the call at once: the
# second ends the request under way and lets no other go out, and the call says what may stand
# without waiting for it. `held`: (method, when carried out, answer) of the requests whose answers
# are lost, in turn; the last is held when the Ctrl-Cs come. A create so cut short may still
# land, and then stands until its time-to-live, as the warning says; no warning says it is
# released later.
@pytest.mark.parametrize("held,lands", [
    ([("POST", 3, "silent")], True),
    ([("POST", False, "cut"), ("GET", False, "silent")], False),
], ids=["the_create", "the_read_back_of_a_create_cut_short"])
def test_two_ctrl_cs_end_a_held_lock_request(work, store, prefix, held, lands):
    key, proposal = orders_losing_answers(work, store, prefix, held, "holds a request")
    child = run_child(work, CTRL_C_DURING_THE_WAIT, proposal)
    try:
        # The held request has reached the stand-in once the rules are used up.
        deadline = time.monotonic() + 120
        while store.lose_answers() != []:
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        out, err = child.communicate(timeout=120)
        returned = time.monotonic()
    finally:
        child.kill()
    assert child.returncode == 0, err
    outcome, took = out.splitlines()
    assert outcome == "KeyboardInterrupt", err
    # Well before the client's stall limit would have ended the request.
    assert returned - interrupted < 5, err
    assert "waiting for unanswered" not in err
    assert LEFT in err
    # Nothing releases the lock later, and nothing says it will.
    assert "released later" not in err, err
    assert not (work / "ran").exists()
    if lands:
        deadline = time.monotonic() + 60
        while not store.late_requests(key):
            assert time.monotonic() < deadline, "the late create never came"
            time.sleep(0.05)
        assert re.fullmatch(r'\{"execution_id":"%s",.*\}' % UUID, store.get(key).decode())
    else:
        assert store.get(key) is None


# Two Ctrl-Cs while the sync holds its lock have no lock request to end: the stage gets both (it
# notes each and runs on until told), and the lock's release still goes out once it has ended.
# The wait that would try a failing release again is skipped: no warning promises a later try,
# and the lock is named in the error at once, as standing when it was read back after each
# refused delete, as what may stand when a delete was carried out but answered 503 and no read
# came back after it. `lost`: (method, when carried out, answer) of the release's requests
# whose answers are lost, in turn.
@pytest.mark.parametrize("lost,left", [
    ([], None),
    ([("DELETE", False, 503)] * 4, "stays"),
    ([("DELETE", True, 503)] + [("GET", False, "cut")] * 4, "may stay"),
], ids=["released", "release_refused", "release_carried_out_and_its_reads_cut_short"])
def test_two_ctrl_cs_while_the_lock_is_held_still_release_it(work, store, prefix, lost, left):
    if lost and store.kind != "gcs":
        pytest.skip("only the GCS stand-in loses answers on request")
    key = f"{prefix}/locks/orders.lock"
    compile_asset(work, "orders", "trap 'echo int >> ints' INT; touch started; "
                                  "while [ ! -e go ]; do sleep 0.05; done")
    child = run_child(work, CTRL_C_DURING_THE_WAIT, proposal_of("orders"))
    try:
        deadline = time.monotonic() + 120
        while not (work / "started").exists():
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        for _ in range(2):
            child.send_signal(signal.SIGINT)
            time.sleep(0.3)
        while len((work / "ints").read_text().split()) < 2 if (work / "ints").exists() else True:
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        assert store.get(key) is not None
        store.lose_answers([{"method": method, "name": key, "carry_out": carry_out,
                             "answer": answer} for method, carry_out, answer in lost])
        (work / "go").touch()
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert out.splitlines()[0] == "KeyboardInterrupt", err
    assert store.lose_answers() == []
    assert "may have left" not in err, err
    assert "tried again later" not in err and "released later" not in err, err
    if left is None:
        assert store.get(key) is None, err
        assert "not released" not in err and "failed to release" not in err, err
        return
    assert (store.get(key) is not None) == (left == "stays")
    assert re.search(r" ERROR sync lock not released, it %s until it expires lock=gs://state/%s "
                     r"holder=%s expires_at=\S+\n" % (left, re.escape(key), UUID), err), err
    assert re.search(r" WARN failed to release sync lock asset_name=orders lock=gs://state/%s "
                     r"error=I/O error: GCS (DELETE|GET) " % re.escape(key), err), err
