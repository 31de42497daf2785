"""Snowflake connections through the module: the key-pair token, the statement requests of SQL and
freshness conditions on the compiled and dbt-profile roads, the answers and their errors, time
limits and the cancelling of abandoned statements. The account's host is served by the HTTPS
stand-in under its own name, reached through the local proxy; HOME and the current directory are
fresh, and the current directory holds the key file."""
import base64
import datetime
import hashlib
import json
import math
import os
import pathlib
import sqlite3
import subprocess
import sys
import time

import jwt
import pytest
from cryptography.hazmat.primitives import serialization

import _vesk_core as m
from vesk_project import asset, compile_project, doc, freshness, fresh_home_and_cwd, sql
from warehouse_cancels import (GATEWAY_TIMEOUTS,
                               check_an_unanswered_cancel_ends_within_its_bound,
                               check_ctrl_c_ends_a_cancel_under_way_at_once)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from https_stand_in import HttpsStandIn  # noqa: E402

ACCOUNT = "xy12345.eu-central-1"
HOST = ACCOUNT + ".snowflakecomputing.com"
STATEMENTS = "/api/v2/statements"
READY = {"state": "ready"}
# A result, as Snowflake answers a statement or a poll of it: it names its statement.
TRUE = {"body": json.dumps({"code": "090001", "statementHandle": "01b2-h1", "data": [["true"]]})}


def snowflake(**extra):
    return doc("Connection", "warehouse",
               {"type": "snowflake", "account": ACCOUNT, "user": "etl_user", "database": "RAW",
                "schema": "SHOP", "warehouse": "WH", "privateKeyPath": "key.p8", **extra})


def dbt_profile(output):
    """A dbt connection whose profile's one output is `output` (type snowflake)."""
    profiles = {"lake": {"target": "dev", "outputs": {"dev": {"type": "snowflake", **output}}}}
    pathlib.Path("profiles").mkdir(exist_ok=True)
    pathlib.Path("profiles/profiles.yml").write_text(json.dumps(profiles), encoding="utf-8")
    return doc("Connection", "warehouse",
               {"type": "dbt", "profile": "lake", "profilesDir": "profiles"})


PROFILE = {"account": ACCOUNT, "user": "etl_user", "database": "RAW", "schema": "SHOP",
           "warehouse": "WH", "private_key_path": "key.p8"}


class Lake:
    def __init__(self, stand_in, work):
        self.stand_in = stand_in
        self.work = work

    def evaluate(self, connection, *assets):
        """Compiles the connection and the assets, evaluates every asset and answers the result,
        or the error's text."""
        target = compile_project(self.work, connection, *assets)
        try:
            return json.loads(m.evaluate_all(target, [], cache_dir="cache"))
        except RuntimeError as error:
            return error.args[0]

    def status_of(self, condition, connection=None, name="orders"):
        answer = self.evaluate(connection or snowflake(),
                               asset(name, [condition], connection="warehouse"))
        return answer if isinstance(answer, str) else answer[0]["conditions"][0]["status"]

    def bodies(self):
        """The statement request bodies since the last call, each as its (member, value) pairs in
        order."""
        return [json.loads(r["body"], object_pairs_hook=list)
                for r in self.stand_in.take_requests()]


@pytest.fixture
def lake(tmp_path, monkeypatch, rsa_key):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    (work / "key.p8").write_text(rsa_key[0], encoding="utf-8")
    stand_in = HttpsStandIn(tmp_path / "stand-in", [HOST])
    stand_in.use(monkeypatch)
    yield Lake(stand_in, work)
    stand_in.close()


def test_key_pair_token_headers_and_host(lake, rsa_key):
    lake.stand_in.answer({STATEMENTS: TRUE})
    before = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
    answer = lake.evaluate(snowflake(), asset("orders", [sql("a", "select true"),
                                                         sql("b", "select 'x' = 'x'")],
                                              connection="warehouse"))
    after = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
    assert [c["status"] for c in answer[0]["conditions"]] == [READY, READY]

    requests = lake.stand_in.take_requests()
    assert [(r["method"], r["path"]) for r in requests] == [("POST", STATEMENTS)] * 2
    # One connection to the account's own host, port 443, reused by the second statement.
    assert lake.stand_in.take_proxy_log() == ["CONNECT %s:443" % HOST]

    request = requests[0]
    ours = ["authorization", "content-type", "accept", "x-snowflake-authorization-token-type"]
    assert [name for name in request["header_names"] if name in ours] == ours
    assert request["headers"]["content-type"] == "application/json"
    assert request["headers"]["accept"] == "application/json"
    assert request["headers"]["x-snowflake-authorization-token-type"] == "KEYPAIR_JWT"
    token = request["headers"]["authorization"].removeprefix("Bearer ")

    assert jwt.get_unverified_header(token) == {"alg": "RS256", "typ": "JWT"}
    claims = jwt.decode(token, rsa_key[1], algorithms=["RS256"])
    payload = token.split(".")[1]
    raw = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    assert list(raw) == ["iss", "sub", "iat", "exp"]
    # The token names the account without the locator's region; the host keeps it.
    assert claims["sub"] == "XY12345.ETL_USER"
    der = rsa_key[1].public_bytes(serialization.Encoding.DER,
                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    fingerprint = base64.b64encode(hashlib.sha256(der).digest()).decode()
    assert len(fingerprint) == 44
    assert claims["iss"] == "XY12345.ETL_USER.SHA256:" + fingerprint
    assert claims["exp"] - claims["iat"] == 60
    assert before <= claims["iat"] <= after


def body(timeout=None, role=None):
    members = [("statement", "select true")]
    if timeout is not None:
        members.append(("timeout", timeout))
    members += [("database", "RAW"), ("schema", "SHOP"), ("warehouse", "WH")]
    if role is not None:
        members.append(("role", role))
    return members


BODIES = [
    # The statement's timeout is the time left of its limit, rounded up to whole seconds.
    # Compiled: without a timeout of its own, the project's default of an hour.
    ("compiled_default_timeout", lambda: snowflake(), body(3600)),
    ("compiled_time_left_rounded_up", lambda: snowflake(timeout="1.9s", role="LOADER"),
     body(2, "LOADER")),
    ("compiled_half_an_hour", lambda: snowflake(timeout="30m"), body(1800)),
    # A condition's own limit (the project's default of an hour) ends the statement first.
    ("compiled_timeout_beyond_the_conditions", lambda: snowflake(timeout="137y"), body(3600)),
    # A dbt profile output without "query_timeout" waits for an hour at most.
    ("profile_without_timeout", lambda: dbt_profile(PROFILE), body(3600)),
    ("profile_timeout_and_role",
     lambda: dbt_profile({**PROFILE, "role": "LOADER", "query_timeout": 300}), body(300, "LOADER")),
    ("profile_role_and_timeout_of_other_types",
     lambda: dbt_profile({**PROFILE, "role": 5, "query_timeout": "300"}), body(3600)),
]


@pytest.mark.parametrize("connection,members", [b[1:] for b in BODIES], ids=[b[0] for b in BODIES])
def test_statement_bodies(lake, connection, members):
    lake.stand_in.answer({STATEMENTS: TRUE})
    assert lake.status_of(sql("a", "select true"), connection()) == READY
    assert lake.bodies() == [members]


# Snowflake takes a statement timeout of a week at most, and reads 0 as none. A zero connection
# limit sets none of its own: the condition's time left goes, rounded up to a whole second. Each
# row names the earlier limit in seconds.
WEEK = 604800
STATEMENT_TIMEOUTS = [
    ("compiled_thirty_days", lambda: snowflake(timeout="30d"), "30d", 30 * 86400),
    ("compiled_zero", lambda: snowflake(timeout="0s"), "45s", 45),
    ("profile_zero", lambda: dbt_profile({**PROFILE, "query_timeout": 0}), "45s", 45),
]


@pytest.mark.parametrize("connection,condition_limit,limit", [t[1:] for t in STATEMENT_TIMEOUTS],
                         ids=[t[0] for t in STATEMENT_TIMEOUTS])
def test_statement_timeouts_within_what_snowflake_takes(lake, connection, condition_limit, limit):
    lake.stand_in.answer({STATEMENTS: TRUE})
    condition = sql("a", "select true", timeout=condition_limit)
    start = time.monotonic()
    assert lake.status_of(condition, connection()) == READY
    took = time.monotonic() - start
    [body] = [dict(b) for b in lake.bodies()]
    # The limit less part of what the evaluation took, within the week.
    assert min(math.ceil(limit - took), WEEK) <= body["timeout"] <= min(limit, WEEK)


SESSION_NAMES = [
    # Snowflake resolves a name without quotes as its upper case and a quoted one exactly; the
    # request's fields are matched case-sensitively, so they go resolved.
    ("compiled_lower_case",
     lambda: snowflake(database="analytics", schema="shop", warehouse="transforming",
                       role="loader"),
     ["ANALYTICS", "SHOP", "TRANSFORMING", "LOADER"]),
    ("compiled_quoted",
     lambda: snowflake(database='"Mixed"', schema='"a""b"', warehouse='"wh.1"', role='"Role"'),
     ["Mixed", 'a"b', "wh.1", "Role"]),
    ("profile_lower_case",
     lambda: dbt_profile({**PROFILE, "database": "analytics", "warehouse": "transforming",
                          "role": "loader"}),
     ["ANALYTICS", "SHOP", "TRANSFORMING", "LOADER"]),
    ("profile_quoted",
     lambda: dbt_profile({**PROFILE, "database": '"Mixed"', "schema": '"Shop"'}),
     ["Mixed", "Shop", "WH"]),
    # Only ASCII's control characters are refused: any other character goes as written, C1's
    # next line and the no-break space among them.
    ("compiled_other_unicode",
     lambda: snowflake(database='"Café"', schema="名前", warehouse='"wh\u00a01"',
                       role='"R\u0085"'),
     ["Café", "名前", "wh\u00a01", "R\u0085"]),
    ("profile_other_unicode",
     lambda: dbt_profile({**PROFILE, "database": '"Café"', "schema": "名前", "role": "é"}),
     ["Café", "名前", "WH", "É"]),
]


@pytest.mark.parametrize("connection,names", [n[1:] for n in SESSION_NAMES],
                         ids=[n[0] for n in SESSION_NAMES])
def test_session_names_go_as_snowflake_resolves_them(lake, connection, names):
    lake.stand_in.answer({STATEMENTS: TRUE})
    assert lake.status_of(sql("a", "select true"), connection()) == READY
    [members] = lake.bodies()
    assert [value for key, value in members
            if key in ("database", "schema", "warehouse", "role")] == names


def test_a_setting_that_is_no_name_sends_nothing(lake):
    lake.stand_in.answer({STATEMENTS: TRUE})
    status = lake.status_of(sql("a", "select true"), snowflake(warehouse='"transforming'))
    assert status == ("connection error: query failed: invalid Snowflake warehouse name "
                      "'\"transforming': unbalanced double quote")
    assert lake.stand_in.take_requests() == []


# A session name of white space alone names no object: the Connection resource is refused when it
# is read, as an empty name is (and as a dbt profile's output is, below), and nothing is compiled.
WHITE_SPACE = [("space", " "), ("tab", "\t"), ("line_feed", "\n"), ("vertical_tab", "\v"),
               ("form_feed", "\f"), ("carriage_return", "\r"), ("mixed", " \r\n\t ")]
BLANK_NAMES = [pytest.param(key, blank, id="%s_%s" % (key, name))
               for key in ("database", "schema", "warehouse", "role")
               for name, blank in WHITE_SPACE]


@pytest.mark.parametrize("key,blank", BLANK_NAMES)
def test_a_session_name_of_white_space_is_refused_at_compile(tmp_path, monkeypatch, key, blank):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    with pytest.raises(RuntimeError) as raised:
        compile_project(work, snowflake(**{key: blank}),
                        asset("orders", [sql("a", "select true")], connection="warehouse"))
    assert raised.value.args == ("invalid spec for kind Connection: %s must not be empty" % key,)
    assert not (work / "target").exists()


# A control character is no part of a session name, wherever it stands, and would reach the
# service as written: the Connection resource is refused when it is read, naming the key, and
# nothing is compiled. (A name of white space alone is still one left empty, above.)
CONTROLS = [("nul", "R\x00W"), ("nul_alone", "\x00"), ("inner_tab", "R\tW"),
            ("line_feed_after", "RAW\n"), ("escape", "\x1b[0m"), ("unit_separator", "W\x1f"),
            ("delete", "R\x7fW")]
CONTROL_NAMES = [pytest.param(key, name, id="%s_%s" % (key, label))
                 for key in ("database", "schema", "warehouse", "role")
                 for label, name in CONTROLS]


@pytest.mark.parametrize("key,name", CONTROL_NAMES)
def test_a_session_name_with_a_control_character_is_refused_at_compile(tmp_path, monkeypatch,
                                                                       key, name):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    # The resource file is YAML: DEL goes in as an escape, as YAML has no raw one.
    connection = snowflake(**{key: name}).replace("\x7f", "\\u007f")
    with pytest.raises(RuntimeError) as raised:
        compile_project(work, connection,
                        asset("orders", [sql("a", "select true")], connection="warehouse"))
    assert raised.value.args == (
        "invalid spec for kind Connection: %s must not contain control characters" % key,)
    assert not (work / "target").exists()


def test_body_text_is_indented(lake):
    lake.stand_in.answer({STATEMENTS: TRUE})
    assert lake.status_of(sql("a", "select true"), snowflake(role="R")) == READY
    assert lake.stand_in.take_requests()[0]["body"].decode() == (
        '{\n  "statement": "select true",\n  "timeout": 3600,\n  "database": "RAW",\n'
        '  "schema": "SHOP",\n  "warehouse": "WH",\n  "role": "R"\n}')


LIMIT = 10 * 1024 * 1024
NO_ROWS = "connection error: query failed: query returned no rows"
NOTHING_SHOWN = ("connection error: query failed: the answer to the statement (status 200) shows "
                 "no result: it holds no code and no result set")


def padded(size):
    """An answer of exactly `size` bytes whose first value is "true"."""
    text = TRUE["body"]
    return text[:-1] + " " * (size - len(text)) + "}"


ANSWERS = [
    ("text_value", {"body": '{"code": "090001", "data": [["TRUE", "x"], ["false"]]}'}, READY),
    ("null_value", {"body": '{"code": "090001", "data": [[null]]}'},
     "unexpected query result: SQL condition must return a scalar boolean (true/false), got: "
     "null"),
    ("array_form", {"body": '[[["true"]], null, "090001"]'}, READY),
    # Rows under a failing code are the failure's, not the condition's value.
    ("failing_code_with_rows", {"body": '{"code": "000904", "message": "invalid identifier", '
                                '"data": [["true"]]}'},
     "connection error: query failed: Snowflake error 000904: invalid identifier"),
    ("empty_data", {"body": '{"code": "090001", "data": []}'}, NO_ROWS),
    ("empty_first_row", {"body": '{"code": "090001", "data": [[]]}'}, NO_ROWS),
    ("no_data", {"body": '{"code": "090001"}'}, NO_ROWS),
    # A result set without a code names its statement and carries its metadata.
    ("result_set_without_code", {"body": json.dumps(
        {"statementHandle": "01b2-h1", "resultSetMetaData": {"rowType": [{"name": "X"}]},
         "data": [["true"]]})}, READY),
    # An answer that holds neither a code nor a result set shows nothing: its rows are no value.
    ("empty_answer", {"body": "{}"}, NOTHING_SHOWN),
    ("rows_alone", {"body": '{"data": [["true"]]}'}, NOTHING_SHOWN),
    ("still_running_without_handle", {"status": 202, "body": json.dumps(
        {"code": "333334", "message": "Asynchronous execution in progress."})},
     "connection error: query failed: the statement has not finished and its answer names no "
     "statement to wait for"),
    # A statement that fails is answered 422 with a QueryFailureStatus, whose message says why.
    ("statement_failed", {"status": 422, "body": json.dumps(
        {"code": "002003", "sqlState": "02000",
         "message": "SQL compilation error:\nObject 'ORDERS' does not exist or not authorized.",
         "statementHandle": "01b2-f1", "statementStatusUrl": STATEMENTS + "/01b2-f1"})},
     "connection error: query failed: Snowflake error 002003: SQL compilation error:\n"
     "Object 'ORDERS' does not exist or not authorized."),
    # Any other error status that carries a QueryStatus or QueryFailureStatus reports it too.
    ("statement_aborted", {"status": 500, "body": json.dumps(
        {"code": "000603", "sqlState": "XX000", "statementHandle": "01b2-f2",
         "message": "SQL execution internal error: Processing aborted due to error 300010."})},
     "connection error: query failed: Snowflake error 000603: SQL execution internal error: "
     "Processing aborted due to error 300010."),
    ("unauthorized", {"status": 401, "body": '{"code": "390144", "message": "JWT invalid"}'},
     "connection error: http error: http status: 401"),
    ("not_json", {"body": "<html></html>"},
     "connection error: query failed: failed to parse Snowflake response: syntax error while "
     "parsing value - invalid literal at line 1 column 1"),
    ("member_twice", {"body": '{"data": [["true"]], "data": null}'},
     "connection error: query failed: failed to parse Snowflake response: duplicate field `data` "
     "at line 1 column 22"),
    ("answer_at_the_limit", {"body": padded(LIMIT)}, READY),
    ("answer_a_byte_over", {"body": padded(LIMIT + 1)},
     "connection error: query failed: failed to parse Snowflake response: response body is "
     "larger than 10485760 bytes"),
]


@pytest.mark.parametrize("answer,outcome", [a[1:] for a in ANSWERS], ids=[a[0] for a in ANSWERS])
def test_answers_with_one_request(lake, answer, outcome):
    lake.stand_in.answer({STATEMENTS: answer})
    assert lake.status_of(sql("a", "select true")) == outcome
    assert len(lake.stand_in.take_requests()) == 1


RUNNING = {"status": 202, "body": json.dumps(
    {"code": "333334", "message": "Asynchronous execution in progress.",
     "statementHandle": "01b2-h1"})}
CANCEL = STATEMENTS + "/01b2-h1/cancel"
# A statement still running when it is given up on: at its connection's limit, or at its
# condition's. The limits leave a loaded machine seconds for the statement's exchange before them.
ABANDONED = [
    ("connection_limit", {"timeout": "3s"}, {},
     "connection error: query failed: statement 01b2-h1 did not finish within 3s"),
    ("condition_limit", {}, {"timeout": "3s"}, "condition 'a' timed out after 3s"),
]


@pytest.mark.parametrize("connection,condition,outcome", [a[1:] for a in ABANDONED],
                         ids=[a[0] for a in ABANDONED])
def test_an_abandoned_statement_is_cancelled(lake, connection, condition, outcome):
    lake.stand_in.answer({STATEMENTS: RUNNING, STATEMENTS + "/01b2-h1": RUNNING,
                          CANCEL: {"body": json.dumps({"code": "000604",
                                                       "message": "Statement canceled."})}})
    start = time.time()
    assert lake.status_of(sql("a", "select true", **condition), snowflake(**connection)) == outcome
    # The limit and at most the cancel's 5 seconds, not the hour of the other limit.
    assert time.time() - start < 3 + 5
    # An abandoned condition's query goes on in the background long enough to cancel.
    assert lake.stand_in.wait_for_request("POST", CANCEL)
    requests = lake.stand_in.take_requests()
    assert [(r["method"], r["path"]) for r in requests][-1] == ("POST", CANCEL)
    assert {(r["method"], r["path"]) for r in requests[1:-1]} == {
        ("GET", STATEMENTS + "/01b2-h1")}
    # The service was told the time left of the earlier limit, so that it ends the statement then
    # itself.
    assert json.loads(requests[0]["body"])["timeout"] == 3
    cancel = requests[-1]
    assert cancel["headers"]["authorization"].startswith("Bearer ey")
    assert cancel["headers"]["x-snowflake-authorization-token-type"] == "KEYPAIR_JWT"


def test_a_statement_snowflake_ends_at_its_timeout_fails_with_the_limit(lake):
    # Snowflake holds the first answer until the timeout it was sent, then cancels the statement
    # itself and answers 408 with its QueryStatus: nothing is left to cancel. The answer comes
    # once the timeout has passed counted from before the evaluation (never later than the
    # service's clock would end the statement), however long the statement took to reach it. The
    # call keeps the interpreter lock, so another process releases it.
    release = lake.stand_in.dir / "release"
    ended = {"code": "000630", "sqlState": "57014", "statementHandle": "01b2-t1",
             "message": "Statement reached its statement or warehouse timeout of 2 second(s) and "
                        "was canceled."}
    lake.stand_in.answer({STATEMENTS: {"status": 408, "body": json.dumps(ended),
                                       "hold_until": str(release)}})
    releaser = subprocess.Popen(["sh", "-c", 'sleep 2; : > "$1"', "sh", str(release)])
    try:
        status = lake.status_of(sql("a", "select true"), snowflake(timeout="2s"))
    finally:
        releaser.kill()
        releaser.wait()
    assert status == "connection error: query failed: statement 01b2-t1 did not finish within 2s"
    [body] = [dict(b) for b in lake.bodies()]
    assert body["timeout"] == 2


def test_ctrl_c_ends_a_statement_under_way_and_cancels_it(lake):
    # The call keeps the interpreter lock, so the interrupt comes from another process once the
    # statement is being polled.
    lake.stand_in.answer({STATEMENTS: RUNNING, STATEMENTS + "/01b2-h1": RUNNING,
                          CANCEL: {"body": json.dumps({"code": "000604",
                                                       "message": "Statement canceled."})}})
    target = compile_project(lake.work, snowflake(timeout="10m"),
                             asset("orders", [sql("a", "select true")], connection="warehouse"))
    interrupter = subprocess.Popen(
        ["sh", "-c", 'until [ "$(wc -l < "$1")" -ge 2 ]; do sleep 0.05; done; kill -INT "$2"',
         "sh", str(lake.stand_in.requests_file), str(os.getpid())])
    start = time.time()
    try:
        with pytest.raises(KeyboardInterrupt):
            m.evaluate_all(target, [], cache_dir="cache")
    finally:
        interrupter.kill()
        interrupter.wait()
    assert time.time() - start < 60
    assert lake.stand_in.wait_for_request("POST", CANCEL)


def query_status(handle, code, message):
    return json.dumps({"code": code, "sqlState": "57014", "message": message,
                       "statementHandle": handle, "statementStatusUrl": STATEMENTS + "/" + handle})


TIMED_OUT = ("Statement reached its statement or warehouse timeout of 3,600 second(s) and was "
             "canceled.")
FAILED = "SQL execution error: Division by zero"
NOT_ITS_OWN = "connection error: query failed: the answer for statement 01b2-h1 (status %d) names "


def running_body(handle=None):
    return json.dumps({"code": "333334", "message": "Asynchronous execution in progress.",
                       **({"statementHandle": handle} if handle else {})})


# A poll that fails. Only Snowflake's own account that the statement polled has ended (at its
# timeout: 408 with a QueryStatus; failed: 422 with a QueryFailureStatus) leaves nothing to
# cancel; after any other failing answer the statement may still run, and is cancelled. An answer
# that is not the polled statement's own account, whatever its status, is such a failing answer:
# its rows are not the statement's, its time-out does not say the statement's limit was reached.
FOR_H1 = " (the answer for statement 01b2-h1)"
FAILED_POLLS = [
    *[pytest.param(p.values[0], "connection error: http error: http status: 408" + FOR_H1, True,
                   id=p.id)
      for p in GATEWAY_TIMEOUTS],
    pytest.param({"status": 502, "body": '{"message": "upstream request timeout"}'},
                 "connection error: http error: http status: 502" + FOR_H1, True,
                 id="proxy_message_502"),
    pytest.param({"status": 408, "body": query_status("01b2-other", "000630", TIMED_OUT)},
                 NOT_ITS_OWN % 408 + "statement 01b2-other instead", True,
                 id="another_statements_timeout"),
    pytest.param({"status": 422, "body": query_status("01b2-other", "100051", FAILED)},
                 NOT_ITS_OWN % 422 + "statement 01b2-other instead", True,
                 id="another_statements_failure"),
    pytest.param({"body": json.dumps({"code": "090001", "statementHandle": "01b2-other",
                                      "data": [["true"]]})},
                 NOT_ITS_OWN % 200 + "statement 01b2-other instead", True,
                 id="another_statements_result"),
    pytest.param({"body": json.dumps({"code": "090001", "data": [["true"]]})},
                 NOT_ITS_OWN % 200 + "no statement", True, id="result_naming_no_statement"),
    pytest.param({"body": "{}"}, NOT_ITS_OWN % 200 + "no statement", True, id="empty_result"),
    pytest.param({"body": json.dumps({"code": "090001", "statementHandle": " ",
                                      "data": [["true"]]})},
                 NOT_ITS_OWN % 200 + "no statement", True, id="result_naming_a_blank_statement"),
    # The statement's own answer that holds neither a code nor a result set shows no outcome.
    pytest.param({"body": json.dumps({"statementHandle": "01b2-h1", "data": [["true"]]})},
                 "connection error: query failed: the answer for statement 01b2-h1 (status 200) "
                 "shows no result: it holds no code and no result set", True,
                 id="rows_of_the_statement_without_code_or_metadata"),
    pytest.param({"status": 202, "body": running_body("01b2-other")},
                 NOT_ITS_OWN % 202 + "statement 01b2-other instead", True,
                 id="another_statement_running"),
    pytest.param({"status": 202, "body": running_body()},
                 NOT_ITS_OWN % 202 + "no statement", True, id="running_naming_no_statement"),
    pytest.param({"status": 422, "body": json.dumps({"code": "000630", "message": FAILED})},
                 "connection error: query failed: Snowflake error 000630: " + FAILED + FOR_H1,
                 True, id="failure_naming_no_statement"),
    pytest.param({"status": 408, "body": query_status("01b2-h1", "000630", TIMED_OUT)},
                 "connection error: query failed: statement 01b2-h1 did not finish within 1h",
                 False, id="statement_ended_at_its_timeout"),
    pytest.param({"status": 422, "body": query_status("01b2-h1", "100051", FAILED)},
                 "connection error: query failed: Snowflake error 100051: " + FAILED, False,
                 id="statement_failed"),
]


@pytest.mark.parametrize("poll,outcome,cancelled", FAILED_POLLS)
def test_a_statement_whose_poll_fails_is_cancelled_unless_snowflake_ended_it(
        lake, poll, outcome, cancelled):
    lake.stand_in.answer({STATEMENTS: RUNNING, STATEMENTS + "/01b2-h1": poll,
                          CANCEL: {"body": json.dumps({"code": "000604",
                                                       "message": "Statement canceled."})}})
    assert lake.status_of(sql("a", "select true")) == outcome
    # The cancel is sent before the wait returns.
    assert [(r["method"], r["path"]) for r in lake.stand_in.take_requests()] == [
        ("POST", STATEMENTS), ("GET", STATEMENTS + "/01b2-h1")] + [("POST", CANCEL)] * cancelled


# A cancel that Snowflake never answers, whatever ends the statement: the cancel ends within its 5
# seconds, counted from its start.
CANCEL_UNANSWERED = {"body": json.dumps({"code": "000604"}), "delay_ms": 60_000}


def test_a_cancel_the_service_does_not_answer_ends_within_its_bound(lake):
    lake.stand_in.answer({STATEMENTS: RUNNING, STATEMENTS + "/01b2-h1": RUNNING,
                          CANCEL: CANCEL_UNANSWERED})
    check_an_unanswered_cancel_ends_within_its_bound(
        lake.stand_in, lake.work, snowflake(timeout="4s"), 4, CANCEL,
        "connection error: query failed: statement 01b2-h1 did not finish within 4s")


def test_ctrl_c_ends_a_cancel_under_way_at_once(lake):
    lake.stand_in.answer({STATEMENTS: RUNNING, STATEMENTS + "/01b2-h1": RUNNING,
                          CANCEL: CANCEL_UNANSWERED})
    # The limit leaves a loaded machine seconds for the statement's exchange before it.
    check_ctrl_c_ends_a_cancel_under_way_at_once(lake.stand_in, lake.work,
                                                 snowflake(timeout="3s"), CANCEL)


# A 202 says the statement runs and hands back its handle to wait for. An empty handle, or one of
# white space only, names no statement: the call fails at once, and nothing is sent to the
# collection ("/api/v2/statements/", whose answer would be taken for the statement's) or to
# "/api/v2/statements//cancel".
BLANK_HANDLES = [
    pytest.param({"code": "333334", "statementHandle": ""}, id="empty"),
    pytest.param({"code": "333334", "statementHandle": " "}, id="space"),
    pytest.param({"code": "333334", "statementHandle": "\t\r\n"}, id="line_white_space"),
    pytest.param({"code": "333334"}, id="none"),
    # A 202 is no end, whatever its body holds.
    pytest.param({}, id="nothing"),
    pytest.param({"code": "090001", "statementHandle": "", "data": [["true"]]},
                 id="success_code_with_an_empty_handle"),
]


@pytest.mark.parametrize("accepted", BLANK_HANDLES)
def test_a_202_naming_no_statement_fails_at_once(lake, accepted):
    another = {"body": json.dumps({"code": "090001", "statementHandle": "01b2-other",
                                   "data": [["true"]]})}
    lake.stand_in.answer({STATEMENTS: {"status": 202, "body": json.dumps(accepted)},
                          STATEMENTS + "/": another, STATEMENTS + "//cancel": another})
    assert lake.status_of(sql("a", "select true")) == (
        "connection error: query failed: the statement has not finished and its answer names no "
        "statement to wait for")
    assert [(r["method"], r["path"]) for r in lake.stand_in.take_requests()] == [
        ("POST", STATEMENTS)]


def test_a_statement_still_running_is_waited_for(lake):
    running = {"status": 202, "body": json.dumps(
        {"code": "333334", "message": "Asynchronous execution in progress.",
         "statementHandle": "01b2-h1"})}
    lake.stand_in.answer({STATEMENTS: running, STATEMENTS + "/01b2-h1": [running, TRUE]})
    assert lake.status_of(sql("a", "select true")) == READY
    requests = lake.stand_in.take_requests()
    assert [(r["method"], r["path"]) for r in requests] == [
        ("POST", STATEMENTS), ("GET", STATEMENTS + "/01b2-h1"), ("GET", STATEMENTS + "/01b2-h1")]
    for request in requests:
        assert request["headers"]["authorization"].startswith("Bearer ey")
        assert request["headers"]["x-snowflake-authorization-token-type"] == "KEYPAIR_JWT"
        # The SQL API refuses a request without a User-Agent.
        assert request["headers"]["user-agent"].startswith("vesk-core/")


@pytest.mark.parametrize("account,name", [
    ("xy12345.eu-central-1", "XY12345.ETL_USER"),
    ("xy12345.us-east-2.aws", "XY12345.ETL_USER"),
    ("myorg-acct", "MYORG-ACCT.ETL_USER"),
])
def test_the_token_names_the_account_without_its_region(tmp_path, monkeypatch, rsa_key, account,
                                                        name):
    _, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    (work / "key.p8").write_text(rsa_key[0], encoding="utf-8")
    host = account + ".snowflakecomputing.com"
    stand_in = HttpsStandIn(tmp_path / "stand-in", [host])
    stand_in.use(monkeypatch)
    try:
        stand_in.answer({STATEMENTS: TRUE})
        lake = Lake(stand_in, work)
        assert lake.status_of(sql("a", "select true"), snowflake(account=account)) == READY
        assert stand_in.take_proxy_log() == ["CONNECT %s:443" % host]
        token = stand_in.take_requests()[0]["headers"]["authorization"].removeprefix("Bearer ")
        claims = jwt.decode(token, rsa_key[1], algorithms=["RS256"])
        assert claims["sub"] == name
        assert claims["iss"].startswith(name + ".SHA256:")
    finally:
        stand_in.close()


def write_pkcs1_key(lake, rsa_key):
    key = serialization.load_pem_private_key(rsa_key[0].encode(), password=None)
    (lake.work / "key.p8").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
        serialization.NoEncryption()))


ERRORS = [
    ("key_file_missing", lambda lake, key: (lake.work / "key.p8").unlink(), snowflake,
     "connection error: authentication failed: cannot read private key file: No such file or "
     "directory (os error 2)"),
    ("key_in_pkcs1_form", write_pkcs1_key, snowflake,
     "connection error: authentication failed: cannot parse PKCS#8 private key: "),
    ("profile_user_not_text", None, lambda: dbt_profile({**PROFILE, "user": 42}),
     "connection error: missing required field 'user' in profile output"),
    ("profile_without_key_path", None,
     lambda: dbt_profile({k: v for k, v in PROFILE.items() if k != "private_key_path"}),
     "connection error: missing required field 'private_key_path' in profile output"),
    # Refused as a compiled connection refuses it, rather than sent as "".
    ("profile_database_empty", None, lambda: dbt_profile({**PROFILE, "database": ""}),
     "connection error: authentication failed: database must not be empty"),
    ("profile_role_empty", None, lambda: dbt_profile({**PROFILE, "role": ""}),
     "connection error: authentication failed: role must not be empty"),
    # Only white space names no object either.
    *[("profile_%s_%s" % (key, name), None,
       lambda key=key, blank=blank: dbt_profile({**PROFILE, key: blank}),
       "connection error: authentication failed: %s must not be empty" % key)
      for key, name, blank in [("database", "spaces", "   "), ("schema", "space", " "),
                               ("warehouse", "tab", "\t"), ("role", "spaces_and_break", "  \n")]],
    # Nor does a name holding a control character: refused before anything is sent.
    *[("profile_%s_%s" % (key, name), None,
       lambda key=key, text=text: dbt_profile({**PROFILE, key: text}),
       "connection error: authentication failed: %s must not contain control characters" % key)
      for key, name, text in [("database", "nul", "R\x00W"), ("schema", "inner_tab", "S\tP"),
                              ("warehouse", "line_feed_after", "WH\n"),
                              ("role", "unit_separator", "\x1fR")]],
]


@pytest.mark.parametrize("prepare,connection,message", [e[1:] for e in ERRORS],
                         ids=[e[0] for e in ERRORS])
def test_key_and_settings_errors_send_nothing(lake, rsa_key, prepare, connection, message):
    if prepare:
        prepare(lake, rsa_key)
    lake.stand_in.answer({STATEMENTS: TRUE})
    status = lake.status_of(sql("a", "select true"), connection())
    assert status.startswith(message) if message.endswith(": ") else status == message, status
    assert "PRIVATE KEY" not in status
    assert lake.stand_in.take_requests() == []


HEAD = "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', "
FORM = ", 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') FROM "


def by_column(column, table):
    return HEAD + "MAX(" + column + "))" + FORM + table


def by_metadata(database, schema, table):
    return (HEAD + "LAST_ALTERED)" + FORM + database + ".INFORMATION_SCHEMA.TABLES WHERE "
            "TABLE_SCHEMA = " + schema + " AND TABLE_NAME = " + table)


# The asset's name is the table: `table`, `schema.table` or `database.schema.table`, each name
# resolved as Snowflake resolves it. The connection's database and schema are written in lower
# case, so they are resolved too.
FRESHNESS = [
    ("column_table_alone", "orders", "updated_at", by_column('"UPDATED_AT"', '"ORDERS"')),
    ("column_schema_table", "an.orders", "updated_at",
     by_column('"UPDATED_AT"', '"AN"."ORDERS"')),
    ("column_database_schema_table", "db.an.orders", "updated_at",
     by_column('"UPDATED_AT"', '"DB"."AN"."ORDERS"')),
    ("column_quoted", '"Mixed"', '"up""dated"', by_column('"up""dated"', '"Mixed"')),
    ("metadata_table_alone", "orders", None, by_metadata('"RAW"', "'SHOP'", "'ORDERS'")),
    ("metadata_schema_table", "an.orders", None, by_metadata('"RAW"', "'AN'", "'ORDERS'")),
    ("metadata_database_schema_table", "db.an.orders", None,
     by_metadata('"DB"', "'AN'", "'ORDERS'")),
    ("metadata_quoted", '"Mixed"', None, by_metadata('"RAW"', "'SHOP'", "'Mixed'")),
]


@pytest.mark.parametrize("table,column,statement", [f[1:] for f in FRESHNESS],
                         ids=[f[0] for f in FRESHNESS])
def test_freshness_queries(lake, table, column, statement):
    now = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=1)
    stamp = now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)
    lake.stand_in.answer({STATEMENTS: {"body": json.dumps({"code": "090001",
                                                           "data": [[stamp]]})}})
    status = lake.status_of(freshness("fresh", column), snowflake(database="raw", schema="shop"),
                            name=table)
    assert status == READY
    [body] = [dict(b) for b in lake.bodies()]
    assert body["statement"] == statement
    # Recognised as a freshness query, so run in a UTC session; other statements run in the
    # account's own zone (see test_statement_bodies).
    assert body["parameters"] == [("TIMEZONE", "UTC")]


@pytest.mark.parametrize("column", ["updated_at", None], ids=["column", "metadata"])
def test_a_table_of_more_than_three_parts_sends_nothing(lake, column):
    lake.stand_in.answer({STATEMENTS: TRUE})
    status = lake.status_of(freshness("fresh", column), name="db.an.orders.x")
    assert status == ("connection error: query failed: invalid Snowflake table name "
                      "'db.an.orders.x': more than three parts")
    assert lake.stand_in.take_requests() == []


def export_project(lake, dataset, connection):
    """A project that exports to `dataset` through `connection`, its log database made; answers
    the log database, open."""
    lake.stand_in.answer({STATEMENTS: {"body": json.dumps({"code": "090001"})}})
    (lake.work / "vesk.yaml").write_text(
        "veskDir: state\nexport:\n  connection: warehouse\n  dataset: %s\n" % json.dumps(dataset),
        encoding="utf-8")
    (lake.work / "state").mkdir()
    (lake.work / "resources").mkdir()
    (lake.work / "resources" / "warehouse.yaml").write_text(connection, encoding="utf-8")
    m.export_dry_run()
    return sqlite3.connect(lake.work / "state" / "logs.db")


@pytest.mark.parametrize("dataset,schema", [("logs", '"LOGS"'), ('"Logs"', '"Logs"')],
                         ids=["lower_case", "quoted"])
def test_export_resolves_its_schema_and_keeps_its_table_names(lake, dataset, schema):
    db = export_project(lake, dataset, snowflake(database="raw", schema="shop", warehouse="wh"))
    with db:
        db.execute("INSERT INTO evaluate_logs VALUES ('e1', 'fresh', 'orders', 'SQL', "
                   "'2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 'Ready', '', '2024-03-05')")
    db.close()
    assert json.loads(m.export_logs("evaluate_logs")) == [
        {"table": "evaluate_logs", "rows_exported": 1}]
    bodies = [dict(b) for b in lake.bodies()]
    assert {(b["database"], b["schema"], b["warehouse"]) for b in bodies} == {
        ("RAW", "SHOP", "WH")}
    staging = schema + '."_staging_evaluate_logs"'
    target = schema + '."evaluate_logs"'
    statements = [b["statement"] for b in bodies]
    assert [s[:s.index(" (")] for s in statements] == [
        "CREATE OR REPLACE TABLE " + staging, "INSERT OVERWRITE INTO " + staging,
        "INSERT INTO " + target]
    merge = statements[2]
    assert "FROM %s AS S WHERE NOT EXISTS (SELECT 1 FROM %s AS T " % (staging, target) in merge


def test_export_batches_stay_within_the_statement_size_limit(lake):
    db = export_project(lake, "LOGS", snowflake())
    with db:
        for n in range(5):
            # A row of some 400 kB: ten thousand of them would be 4 GB in one statement.
            db.execute("INSERT INTO evaluate_logs VALUES (?, 'fresh', 'orders', 'SQL', "
                       "'2024-03-05T10:00:00Z', '2024-03-05T10:00:01Z', 'Ready', ?, "
                       "'2024-03-05')", ("e%d" % n, "m" * 400_000))
    db.close()
    assert json.loads(m.export_logs("evaluate_logs")) == [
        {"table": "evaluate_logs", "rows_exported": 5}]
    statements = [json.loads(body)["statement"] for body in
                  (r["body"] for r in lake.stand_in.take_requests())]
    inserts = [s for s in statements if s.startswith("INSERT") and "_staging_" in s.split("(")[0]]
    # Two rows per statement: the fifth goes alone.
    assert [s.count("('{") for s in inserts] == [2, 2, 1]
    assert all(len(s.encode()) <= 1_000_000 for s in inserts)
