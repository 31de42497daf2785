"""BigQuery connections through the module: access tokens from application-default credentials
and service-account keys, the query requests of SQL and freshness conditions, row counts around a
sync, time limits and the cancelling of abandoned jobs, and their errors. Google's token endpoint
and BigQuery are served by the HTTPS stand-in under their own host names, reached through the local
proxy; HOME points at a fresh directory that holds the application-default credentials, and every
test runs in a fresh current directory. The module keeps tokens for the whole process, by
credentials: each test's credentials are its own, so that no test sees another's tokens."""
import base64
import datetime
import json
import pathlib
import re
import sys
import time
import urllib.parse
import uuid

import jwt
import pytest

import _vesk_core as m
from vesk_project import API, asset, compile_project, doc, freshness, fresh_home_and_cwd, sql
from warehouse_cancels import (GATEWAY_TIMEOUTS,
                               check_an_unanswered_cancel_ends_within_its_bound,
                               check_ctrl_c_ends_a_cancel_under_way_at_once)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from https_stand_in import HttpsStandIn  # noqa: E402

HOSTS = ["oauth2.googleapis.com", "bigquery.googleapis.com", "keys.stand-in.test"]
ADC = ".config/gcloud/application_default_credentials.json"
USER = {"type": "authorized_user", "client_id": "client 1", "client_secret": "s&cret"}
TOKEN = {"/token": {"body": json.dumps({"access_token": "ya29.token", "expires_in": 3599})}}
QUERIES = "/bigquery/v2/projects/proj/queries"
SCOPE = "https://www.googleapis.com/auth/bigquery"


# The job of a query that BigQuery answers finished at once.
QUERY_JOB = {"projectId": "proj", "jobId": "query_1", "location": "US"}


def rows(*values):
    """A finished query's answer, as BigQuery gives it: it names its job."""
    return json.dumps({"jobComplete": True, "jobReference": QUERY_JOB,
                       "rows": [{"f": [{"v": value}]} for value in values]})


def bigquery(**extra):
    return doc("Connection", "warehouse",
               {"type": "bigquery", "project": "proj", "dataset": "shop", **extra})


class Google:
    def __init__(self, stand_in, home, work, refresh_token):
        self.stand_in = stand_in
        self.home = home
        self.work = work
        self.refresh_token = refresh_token

    def answer(self, answers):
        self.stand_in.answer({**TOKEN, **answers})

    def evaluate(self, *documents):
        """Compiles the documents, evaluates every asset and answers the result, or the error's
        text."""
        target = compile_project(self.work, *documents)
        try:
            return json.loads(m.evaluate_all(target, [], cache_dir="cache"))
        except RuntimeError as error:
            return error.args[0]

    def status_of(self, condition, connection=None, name="orders"):
        answer = self.evaluate(connection or bigquery(),
                               asset(name, [condition], connection="warehouse"))
        return answer if isinstance(answer, str) else answer[0]["conditions"][0]["status"]


@pytest.fixture
def google(tmp_path, monkeypatch):
    home, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    refresh_token = "1//refresh-" + uuid.uuid4().hex
    (home / ADC).parent.mkdir(parents=True)
    (home / ADC).write_text(json.dumps({**USER, "refresh_token": refresh_token}), encoding="utf-8")
    stand_in = HttpsStandIn(tmp_path / "stand-in", HOSTS)
    stand_in.use(monkeypatch)
    yield Google(stand_in, home, work, refresh_token)
    stand_in.close()


READY = {"state": "ready"}


def wait_of(request):
    """The "timeoutMs" a request asked BigQuery for: of its body, or of its query."""
    if request["method"] == "POST":
        return json.loads(request["body"])["timeoutMs"]
    return int(urllib.parse.parse_qs(urllib.parse.urlsplit(request["path"]).query)["timeoutMs"][0])


def without_wait(path):
    return re.sub(r"[?&]timeoutMs=\d+$", "", path)


def test_one_token_for_the_queries_and_the_query_bodies(google):
    google.answer({QUERIES: {"body": rows("true")}})
    answer = google.evaluate(bigquery(), asset("orders", [sql("a", "select true"),
                                                          sql("b", "SELECT 'x' = \"x\"")],
                                               connection="warehouse"))
    assert [c["status"] for c in answer[0]["conditions"]] == [READY, READY]

    requests = google.stand_in.take_requests()
    assert [(r["method"], r["path"]) for r in requests] == [
        ("POST", "/token"), ("POST", QUERIES), ("POST", QUERIES)]
    token, query = requests[0], requests[1]
    assert token["headers"]["content-type"] == "application/x-www-form-urlencoded"
    assert token["body"] == (b"client_id=client+1&client_secret=s%26cret&refresh_token=" +
                             urllib.parse.quote(google.refresh_token, safe="").encode() +
                             b"&grant_type=refresh_token")
    assert query["headers"]["authorization"] == "Bearer ya29.token"
    assert query["headers"]["content-type"] == "application/json; charset=utf-8"
    # Indented, members in their order; the wait asked for is the time left of the project's
    # default time limit of an hour.
    wait = wait_of(query)
    assert 3_500_000 < wait <= 3_600_000
    assert query["body"].decode() == (
        '{\n  "query": "select true",\n  "useLegacySql": false,\n  "defaultDataset": {\n'
        '    "projectId": "proj",\n    "datasetId": "shop"\n  },\n  "timeoutMs": %d,\n'
        '  "jobTimeoutMs": "%d"\n}' % (wait, wait))
    assert json.loads(requests[2]["body"])["query"] == "SELECT 'x' = \"x\""
    # One connection to each host, reused by the second condition.
    assert google.stand_in.take_proxy_log() == [
        "CONNECT oauth2.googleapis.com:443", "CONNECT bigquery.googleapis.com:443"]


def test_a_token_serves_later_evaluations_while_it_lasts(google):
    # The first exchange is refused: a failure is not kept, the next evaluation asks again.
    google.answer({"/token": [{"status": 400, "body": '{"error": "invalid_grant"}'},
                              TOKEN["/token"]],
                   QUERIES: {"body": rows("true")}})
    documents = (bigquery(), asset("orders", [sql("a", "select true")], connection="warehouse"))
    assert google.evaluate(*documents) == "connection error: http error: http status: 400"
    for _ in range(2):
        assert google.evaluate(*documents)[0]["conditions"][0]["status"] == READY
    assert [r["path"] for r in google.stand_in.take_requests()] == [
        "/token", "/token", QUERIES, QUERIES]


def test_service_account_key_signs_an_assertion_for_its_token_uri(google, rsa_key):
    pem, public_key = rsa_key
    token_uri = "https://keys.stand-in.test/oauth2/v4/token"
    key = {"client_email": "robot@proj.iam.gserviceaccount.com", "private_key": pem,
           "token_uri": token_uri, "project_id": "proj"}
    (google.work / "key.json").write_text(json.dumps(key), encoding="utf-8")
    google.answer({"/oauth2/v4/token": {"body": '{"access_token": "sa.token"}'},
                   QUERIES: {"body": rows("true")}})
    before = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
    connection = bigquery(method="service-account", keyfile="key.json")
    assert google.status_of(sql("a", "select true"), connection) == READY
    after = int(datetime.datetime.now(datetime.timezone.utc).timestamp())

    exchange, query = google.stand_in.take_requests()
    assert exchange["path"] == "/oauth2/v4/token"
    form = urllib.parse.parse_qsl(exchange["body"].decode())
    assert [name for name, _ in form] == ["grant_type", "assertion"]
    assert form[0][1] == "urn:ietf:params:oauth:grant-type:jwt-bearer"
    assertion = form[1][1]
    assert jwt.get_unverified_header(assertion) == {"alg": "RS256", "typ": "JWT"}
    claims = jwt.decode(assertion, public_key, algorithms=["RS256"], audience=token_uri)
    payload = assertion.split(".")[1]
    raw = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    assert list(raw) == ["iss", "scope", "aud", "exp", "iat"]
    assert claims["iss"] == "robot@proj.iam.gserviceaccount.com"
    assert claims["scope"] == SCOPE
    assert claims["exp"] - claims["iat"] == 3600
    assert before <= claims["iat"] <= after
    assert query["headers"]["authorization"] == "Bearer sa.token"
    assert google.stand_in.take_proxy_log() == [
        "CONNECT keys.stand-in.test:443", "CONNECT bigquery.googleapis.com:443"]


def test_application_default_file_may_hold_a_service_account_key(google, rsa_key):
    key = {"type": "service_account", "client_email": "e@x", "private_key": rsa_key[0],
           "token_uri": "https://oauth2.googleapis.com/token"}
    (google.home / ADC).write_text(json.dumps(key), encoding="utf-8")
    google.answer({QUERIES: {"body": rows("true")}})
    # A keyfile is read only for the service-account method.
    assert google.status_of(sql("a", "select true"), bigquery(keyfile="nowhere.json")) == READY
    form = urllib.parse.parse_qs(google.stand_in.take_requests()[0]["body"].decode())
    assert jwt.decode(form["assertion"][0], rsa_key[1], algorithms=["RS256"],
                      audience="https://oauth2.googleapis.com/token")["iss"] == "e@x"


def write_file(google, name, text):
    (google.work / name).write_text(text, encoding="utf-8")


CREDENTIAL_ERRORS = [
    ("no_application_default_file", lambda g: (g.home / ADC).unlink(), {},
     "connection error: authentication failed: cannot read ADC file: No such file or directory "
     "(os error 2)"),
    ("application_default_of_another_type",
     lambda g: (g.home / ADC).write_text('{"type": "external_account", "audience": "secret"}'), {},
     "connection error: authentication failed: cannot parse ADC file: unknown variant "
     "`external_account`, expected `authorized_user` or `service_account` at line 1 column 10"),
    ("application_default_without_refresh_token",
     lambda g: (g.home / ADC).write_text(
         '{"type": "authorized_user", "client_id": "i", "client_secret": "hush"}'), {},
     "connection error: authentication failed: cannot parse ADC file: missing field "
     "`refresh_token` at line 1 column 70"),
    ("keyfile_missing", None, {"method": "service-account", "keyfile": "missing.json"},
     "connection error: authentication failed: cannot read keyfile: No such file or directory "
     "(os error 2)"),
    ("keyfile_without_token_uri",
     lambda g: write_file(g, "key.json", '{"client_email": "e", "private_key": "secret-pem"}'),
     {"method": "service-account", "keyfile": "key.json"},
     "connection error: authentication failed: cannot parse keyfile: missing field `token_uri` "
     "at line 1 column 50"),
    ("keyfile_key_not_pem",
     lambda g: write_file(g, "key.json", json.dumps(
         {"client_email": "e", "private_key": "not pem", "token_uri": "https://x/token"})),
     {"method": "service-account", "keyfile": "key.json"},
     "connection error: authentication failed: invalid private key: "),
]


@pytest.mark.parametrize("prepare,extra,message", [e[1:] for e in CREDENTIAL_ERRORS],
                         ids=[e[0] for e in CREDENTIAL_ERRORS])
def test_credential_errors(google, prepare, extra, message):
    if prepare:
        prepare(google)
    google.answer({QUERIES: {"body": rows("true")}})
    status = google.status_of(sql("a", "select true"), bigquery(**extra))
    assert status.startswith(message) if message.endswith(": ") else status == message, status
    assert "secret" not in status and "hush" not in status
    assert google.stand_in.take_requests() == []


LIMIT = 10 * 1024 * 1024


def padded(size):
    """A query answer of exactly `size` bytes whose first value is "true"."""
    text = rows("true")
    return text[:-1] + " " * (size - len(text)) + "}"


ANSWER_ERRORS = [
    ("token_refused", {"/token": {"status": 400, "body": '{"error": "invalid_grant"}'}},
     "connection error: http error: http status: 400"),
    ("token_answer_without_token", {"/token": {"body": '{"token_type": "Bearer"}'}},
     "connection error: http error: json: missing field `access_token` at line 1 column 24"),
    ("query_forbidden", {QUERIES: {"status": 403, "body": '{"error": {"code": 403}}'}},
     "connection error: http error: http status: 403"),
    ("query_answer_not_json", {QUERIES: {"body": "<html></html>"}},
     "connection error: http error: json: syntax error while parsing value - invalid literal at "
     "line 1 column 1"),
    ("query_answer_of_another_shape", {QUERIES: {"body": json.dumps(
        {"jobComplete": True, "jobReference": QUERY_JOB, "rows": [{"f": [{"value": 1}]}]})}},
     "connection error: http error: missing field `v`"),
    ("no_rows", {QUERIES: {"body": json.dumps({"jobComplete": True, "jobReference": QUERY_JOB})}},
     "connection error: query failed: query returned no rows"),
    # An answer is a result only when it says the query has finished and names its job.
    ("empty_answer", {QUERIES: {"body": "{}"}},
     "connection error: query failed: the answer to the query names no job and does not say it "
     "has finished"),
    ("rows_alone", {QUERIES: {"body": json.dumps({"rows": [{"f": [{"v": "true"}]}]})}},
     "connection error: query failed: the answer to the query names no job and does not say it "
     "has finished"),
    ("rows_naming_no_job", {QUERIES: {"body": json.dumps(
        {"jobComplete": True, "rows": [{"f": [{"v": "true"}]}]})}},
     "connection error: query failed: the answer to the query says it has finished but names no "
     "job"),
    ("unfinished_without_job", {QUERIES: {"body": '{"jobComplete": false}'}},
     "connection error: query failed: the job has not finished and its answer names no job to "
     "wait for"),
    ("answer_at_the_limit", {QUERIES: {"body": padded(LIMIT)}}, READY),
    ("answer_a_byte_over", {QUERIES: {"body": padded(LIMIT + 1)}},
     "connection error: http error: json: response body is larger than 10485760 bytes"),
]


@pytest.mark.parametrize("answers,outcome", [e[1:] for e in ANSWER_ERRORS],
                         ids=[e[0] for e in ANSWER_ERRORS])
def test_answer_errors(google, answers, outcome):
    google.answer({QUERIES: {"body": rows("true")}, **answers})
    assert google.status_of(sql("a", "select true")) == outcome


def test_a_query_that_outlasts_the_first_wait_is_read_once_finished(google):
    job = {"projectId": "proj", "jobId": "job_1", "location": "EU"}
    results = "/bigquery/v2/projects/proj/queries/job_1?location=EU"
    pending = {"body": json.dumps({"jobComplete": False, "jobReference": job})}
    google.answer({QUERIES: pending, results: [
        pending, {"body": json.dumps({"jobComplete": True, "jobReference": job,
                                      "rows": [{"f": [{"v": "true"}]}]})}]})
    assert google.status_of(sql("a", "select true")) == READY
    requests = google.stand_in.take_requests()
    # One token for the query and its polls.
    assert [(r["method"], without_wait(r["path"])) for r in requests] == [
        ("POST", "/token"), ("POST", QUERIES), ("GET", results), ("GET", results)]
    for request in requests[1:]:
        assert request["headers"]["authorization"] == "Bearer ya29.token"
    # Each wait asked for is the time left, so each is shorter than the one before.
    waits = [wait_of(r) for r in requests[1:]]
    assert waits == sorted(waits, reverse=True) and len(set(waits)) == 3
    # Every request names its program and version.
    assert all(re.fullmatch(r"vesk-core/\d+\.\d+\.\d+", r["headers"]["user-agent"])
               for r in requests)


JOB = {"projectId": "proj", "jobId": "job_1", "location": "EU"}
RESULTS = "/bigquery/v2/projects/proj/queries/job_1?location=EU"
CANCEL = "/bigquery/v2/projects/proj/jobs/job_1/cancel?location=EU"
PENDING = json.dumps({"jobComplete": False, "jobReference": JOB})

# A query still running when its connection's limit (3 s) is reached, whatever the service does
# with the waits it is asked for.
HOLDS = [
    # BigQuery holds a poll for the wait asked, 10 s without one: each poll asks for the time left.
    ("held_for_the_wait_asked", {"body": PENDING, "hold_for_timeout": True}),
    # A service that holds a poll past it: the request itself ends a second after the limit.
    ("held_past_the_wait_asked", {"body": PENDING, "delay_ms": 10_000}),
]


@pytest.mark.parametrize("poll", [h[1] for h in HOLDS], ids=[h[0] for h in HOLDS])
def test_a_time_limit_is_kept_against_polls_the_service_holds(google, poll):
    google.answer({QUERIES: {"body": PENDING}, RESULTS: poll,
                   CANCEL: {"body": '{"kind": "bigquery#jobCancelResponse"}'}})
    target = compile_project(google.work, bigquery(timeout="3s"),
                             asset("orders", [sql("a", "select true")], connection="warehouse"))
    start = time.time()
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, [], cache_dir="cache")
    took = time.time() - start
    assert raised.value.args == (
        "connection error: query failed: job job_1 did not finish within 3s",)
    assert 2.9 <= took <= 5.5, took

    requests = google.stand_in.take_requests()
    assert [r["path"] for r in requests].count("/token") == 1
    waits = [r for r in requests if r["path"] not in ("/token", CANCEL)]
    assert without_wait(waits[0]["path"]) == QUERIES
    assert all(without_wait(r["path"]) == RESULTS for r in waits[1:]) and len(waits) >= 2
    # Every wait is asked for, never longer than the time left, and shorter each time; none is
    # asked for once the limit has passed.
    asked = [wait_of(r) for r in waits]
    assert asked == sorted(asked, reverse=True) and len(set(asked)) == len(asked)
    assert asked[0] <= 3000
    assert all(r["received_at"] < start + 3.25 for r in waits)
    # The job left running is cancelled, last, with its location.
    assert (requests[-1]["method"], requests[-1]["path"]) == ("POST", CANCEL)
    assert requests[-1]["headers"]["authorization"] == "Bearer ya29.token"


def test_a_query_abandoned_at_its_conditions_limit_is_cancelled(google):
    # The service holds the query for the wait asked: the condition's limit, not the connection's.
    # The limit leaves a loaded machine seconds for the token and the query before it.
    google.answer({QUERIES: {"body": PENDING, "hold_for_timeout": True},
                   CANCEL: {"body": '{"kind": "bigquery#jobCancelResponse"}'}})
    status = google.status_of(sql("a", "select true", timeout="3s"))
    assert status == "condition 'a' timed out after 3s"
    # The abandoned query goes on in the background long enough to cancel its job.
    assert google.stand_in.wait_for_request("POST", CANCEL)
    query = next(r for r in google.stand_in.take_requests() if r["path"] == QUERIES)
    assert wait_of(query) <= 3000


# A cancel that BigQuery never answers, whatever ends the query: the cancel ends within its 5
# seconds, counted from its start.
CANCEL_UNANSWERED = {"body": "{}", "delay_ms": 60_000}


def test_a_cancel_the_service_does_not_answer_ends_within_its_bound(google):
    google.answer({QUERIES: {"body": PENDING, "hold_for_timeout": True},
                   RESULTS: {"body": PENDING, "hold_for_timeout": True},
                   CANCEL: CANCEL_UNANSWERED})
    check_an_unanswered_cancel_ends_within_its_bound(
        google.stand_in, google.work, bigquery(timeout="4s"), 4, CANCEL,
        "connection error: query failed: job job_1 did not finish within 4s")


def test_ctrl_c_ends_a_cancel_under_way_at_once(google):
    google.answer({QUERIES: {"body": PENDING, "hold_for_timeout": True},
                   RESULTS: {"body": PENDING, "hold_for_timeout": True},
                   CANCEL: CANCEL_UNANSWERED})
    # The limit leaves a loaded machine seconds for the token and the query before it.
    check_ctrl_c_ends_a_cancel_under_way_at_once(google.stand_in, google.work,
                                                 bigquery(timeout="3s"), CANCEL)


def test_ctrl_c_ends_a_token_exchange_under_way(google):
    # The token endpoint holds its answer for half a minute; Ctrl-C ends the exchange within about
    # a second, and the query that waited for it.
    google.answer({"/token": {**TOKEN["/token"], "delay_ms": 30_000},
                   QUERIES: {"body": rows("true")}})
    target = compile_project(google.work, bigquery(),
                             asset("orders", [sql("a", "select true")], connection="warehouse"))
    with google.stand_in.interrupt_on_request("POST", "/token") as interrupter:
        with pytest.raises(KeyboardInterrupt):
            m.evaluate_all(target, [], cache_dir="cache")
        returned = time.time()
    assert returned - interrupter.interrupted_at() < 2.5
    assert [r["path"] for r in google.stand_in.take_requests()] == ["/token"]


@pytest.mark.parametrize("answer", [pytest.param({"status": 503, "body": "{}"}, id="busy_503"),
                                    *GATEWAY_TIMEOUTS])
def test_a_job_whose_poll_fails_is_cancelled(google, answer):
    google.answer({QUERIES: {"body": PENDING}, RESULTS: answer,
                   CANCEL: {"body": '{"kind": "bigquery#jobCancelResponse"}'}})
    assert google.status_of(sql("a", "select true")) == (
        "connection error: http error: http status: %d" % answer["status"])
    requests = google.stand_in.take_requests()
    assert [(r["method"], without_wait(r["path"])) for r in requests] == [
        ("POST", "/token"), ("POST", QUERIES), ("GET", RESULTS), ("POST", CANCEL)]


OTHER_JOB = {"projectId": "proj", "jobId": "job_2", "location": "EU"}
NOT_ITS_OWN = "connection error: query failed: the answer for job job_1 in EU names "
# Once the query's job is named, an answer about it is its own only when its "jobReference" names
# it (the id, and the location where both give one). Any other says nothing of the job, which may
# still run: it is cancelled, and another job's rows are never the asset's.
NOT_THE_JOBS_ANSWERS = [
    pytest.param({"jobComplete": True, "jobReference": OTHER_JOB, "rows": [{"f": [{"v": "true"}]}]},
                 NOT_ITS_OWN + "job job_2 in EU instead", id="rows_of_another_job"),
    pytest.param({"jobComplete": True, "jobReference": {**JOB, "location": "US"},
                  "rows": [{"f": [{"v": "true"}]}]},
                 NOT_ITS_OWN + "job job_1 in US instead", id="rows_of_another_location"),
    pytest.param({"jobComplete": False, "jobReference": OTHER_JOB},
                 NOT_ITS_OWN + "job job_2 in EU instead", id="another_job_running"),
    pytest.param({"jobComplete": True, "rows": [{"f": [{"v": "true"}]}]},
                 NOT_ITS_OWN + "no job", id="rows_naming_no_job"),
    pytest.param({}, NOT_ITS_OWN + "no job", id="empty_answer"),
]


@pytest.mark.parametrize("answer,outcome", NOT_THE_JOBS_ANSWERS)
def test_an_answer_about_another_job_or_none_fails_and_cancels(google, answer, outcome):
    google.answer({QUERIES: {"body": PENDING}, RESULTS: {"body": json.dumps(answer)},
                   CANCEL: {"body": '{"kind": "bigquery#jobCancelResponse"}'}})
    assert google.status_of(sql("a", "select true")) == outcome
    requests = google.stand_in.take_requests()
    assert [(r["method"], without_wait(r["path"])) for r in requests] == [
        ("POST", "/token"), ("POST", QUERIES), ("GET", RESULTS), ("POST", CANCEL)]


# An answer that names the query's job without saying it has finished ("jobComplete") holds no
# result, its rows included: the job is asked about, and only an answer of its own saying it has
# finished is its result. One that does not say so either fails, and the job, which may still run,
# is cancelled.
OWN_ROWS_UNFINISHED = {"jobReference": JOB, "rows": [{"f": [{"v": "true"}]}]}
WITHOUT_JOB_COMPLETE = [
    pytest.param({"jobComplete": True, "jobReference": JOB, "rows": [{"f": [{"v": "false"}]}]},
                 "drifted", False, id="then_finished"),
    pytest.param(OWN_ROWS_UNFINISHED,
                 "connection error: query failed: the answer for job job_1 in EU does not say the "
                 "job has finished", True, id="then_still_unsaid"),
]


@pytest.mark.parametrize("poll,outcome,cancelled", WITHOUT_JOB_COMPLETE)
def test_a_query_answer_without_jobComplete_is_no_result(google, poll, outcome, cancelled):
    google.answer({QUERIES: {"body": json.dumps(OWN_ROWS_UNFINISHED)},
                   RESULTS: {"body": json.dumps(poll)},
                   CANCEL: {"body": json.dumps({"kind": "bigquery#jobCancelResponse",
                                                "job": {"jobReference": JOB}})}})
    status = google.status_of(sql("a", "select true"))
    assert (status["state"] if isinstance(status, dict) else status) == outcome
    requests = google.stand_in.take_requests()
    assert [(r["method"], without_wait(r["path"])) for r in requests] == [
        ("POST", "/token"), ("POST", QUERIES), ("GET", RESULTS)] + [("POST", CANCEL)] * cancelled


def test_a_job_is_handed_the_time_left_as_its_own_limit(google):
    # What the token exchange took is gone from the query's time: BigQuery ends the job by the
    # time the query's limit ends, whether or not its id ever came back.
    google.answer({"/token": {**TOKEN["/token"], "delay_ms": 1500},
                   QUERIES: {"body": rows("true")}})
    start = time.monotonic()
    assert google.status_of(sql("a", "select true"), bigquery(timeout="20s")) == READY
    took = time.monotonic() - start
    query = next(r for r in google.stand_in.take_requests() if r["path"] == QUERIES)
    body = json.loads(query["body"])
    assert body["jobTimeoutMs"] == str(body["timeoutMs"])
    # Less the token's second and a half at least, and no more than the whole evaluation took.
    assert 20_000 - took * 1000 <= int(body["jobTimeoutMs"]) <= 18_500


def test_a_zero_connection_limit_leaves_the_conditions(google):
    # A zero limit on the connection is no limit of its own: the condition's time left is waited.
    google.answer({QUERIES: {"body": rows("true")}})
    start = time.monotonic()
    assert google.status_of(sql("a", "select true", timeout="45s"), bigquery(timeout="0s")) == READY
    took = time.monotonic() - start
    [query] = [r for r in google.stand_in.take_requests() if r["path"] == QUERIES]
    # The condition's limit less part of what the evaluation took.
    assert 45_000 - took * 1000 <= wait_of(query) <= 45_000


def by_metadata(dataset, table):
    return ("SELECT MAX(last_modified_time) FROM %s.INFORMATION_SCHEMA.PARTITIONS "
            "WHERE table_name = %s" % (dataset, table))


# The asset's name is the table. With a column it is quoted whole; without one the dataset (with
# its project, when given) is all before the last dot: BigQuery's table names hold no dot.
FRESHNESS = [
    ("column", "an.orders", "updated_at", "SELECT MAX(`updated_at`) FROM `an.orders`"),
    ("column_project_dataset_table", "other-proj.an.orders", "updated_at",
     "SELECT MAX(`updated_at`) FROM `other-proj.an.orders`"),
    ("metadata_table_alone", "orders", None, by_metadata("`shop`", "'orders'")),
    ("metadata_dataset_table", "an.orders", None, by_metadata("`an`", "'orders'")),
    ("metadata_project_dataset_table", "other-proj.an.orders", None,
     by_metadata("`other-proj.an`", "'orders'")),
]


@pytest.mark.parametrize("table,column,query", [f[1:] for f in FRESHNESS],
                         ids=[f[0] for f in FRESHNESS])
def test_freshness_queries(google, table, column, query):
    now = datetime.datetime.now(datetime.timezone.utc).timestamp()
    # BigQuery sends a TIMESTAMP as epoch seconds in exponent notation.
    google.answer({QUERIES: {"body": rows("%.15fE9" % ((now - 60) / 1e9))}})
    assert google.status_of(freshness("fresh", column), name=table) == READY
    assert [json.loads(r["body"])["query"] for r in google.stand_in.take_requests()
            if r["path"] == QUERIES] == [query]


def test_a_table_of_more_than_three_parts_sends_nothing(google):
    google.answer({QUERIES: {"body": rows("1")}})
    status = google.status_of(freshness("fresh", None), name="p.an.orders.v2")
    assert status == ("connection error: query failed: invalid BigQuery table name "
                      "'p.an.orders.v2': more than three parts")
    assert google.stand_in.take_requests() == []


# BigQuery's escapes in quoted identifiers and string literals, read independently of the module.
ESCAPES = {"\\": "\\", "'": "'", '"': '"', "`": "`", "n": "\n", "r": "\r", "t": "\t",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def decode_quoted(text):
    out, i = [], 0
    while i < len(text):
        if text[i] != "\\":
            out.append(text[i])
            i += 1
        elif text[i + 1] in ESCAPES:
            out.append(ESCAPES[text[i + 1]])
            i += 2
        elif text[i + 1] == "u":
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        else:
            raise ValueError("not an escape BigQuery knows: " + text[i:i + 2])
    return "".join(out)


QUOTED = r"`((?:[^`\\]|\\.)*)`"
LITERAL = r"'((?:[^'\\]|\\.)*)'"


def test_row_counts_around_a_sync_with_names_decoding_back(google):
    project, dataset, table = "example.com:proj", "da'ta\\`set\"", "o'rd`ers\\\n"
    path = "/bigquery/v2/projects/example.com:proj/queries"
    google.answer({
        **TOKEN,
        # The condition of the proposal; before the stage the type, the count and the type for
        # its label; the condition again, then the type and the count after the stage.
        path: [{"body": rows("true")}, {"body": rows("BASE TABLE")}, {"body": rows("5")},
               {"body": rows("BASE TABLE")}, {"body": rows("true")}, {"body": rows("BASE TABLE")},
               {"body": rows("6")}],
    })
    compile_project(google.work,
                    doc("Connection", "warehouse",
                        {"type": "bigquery", "project": project, "dataset": dataset}),
                    doc("Sync", "touch", {"run": {"type": "Command", "args": ["true"]}}),
                    doc("Conditions", "checks", [sql("a", "select true")]),
                    API + "kind: Asset\nmetadata: {name: orders}\nspec: " + json.dumps(
                        {"connection": "warehouse", "modelName": table,
                         "onDrift": [{"conditions": "checks", "sync": "touch"}]}) + "\n")
    proposals = json.loads(m.propose_sync(str(google.work / "target"), ["orders"], "sync"))
    result = json.loads(m.execute_sync_proposal(json.dumps(proposals[0]), "sync"))
    assert result["success"] is True

    queries = [json.loads(r["body"])["query"] for r in google.stand_in.take_requests()
               if r["method"] == "POST" and r["path"] != "/token"]
    assert len(queries) == 7
    type_query = re.fullmatch(
        r"SELECT table_type FROM %s\.%s\.INFORMATION_SCHEMA\.TABLES WHERE table_name = %s LIMIT 1"
        % (QUOTED, QUOTED, LITERAL), queries[1])
    count_query = re.fullmatch(r"SELECT COUNT\(\*\) FROM %s\.%s\.%s" % (QUOTED, QUOTED, QUOTED),
                               queries[2])
    assert type_query and count_query, queries
    assert [decode_quoted(g) for g in type_query.groups()] == [project, dataset, table]
    assert [decode_quoted(g) for g in count_query.groups()] == [project, dataset, table]
    assert queries[3] == queries[1]
    assert queries[5:] == queries[1:3]
