"""list_inspections through the module: the records of one asset in the state directory, and the
job backfill from BigQuery's job history. Google's token endpoint and BigQuery are served by the
HTTPS stand-in under their own host names, reached through the local proxy; HOME points at a
fresh directory holding application-default credentials, and every test runs in a fresh current
directory."""
import datetime
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time
import uuid

import pytest

import _vesk_core as m
from vesk_project import API, compile_project, doc, fresh_home_and_cwd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from https_stand_in import HttpsStandIn  # noqa: E402

HOSTS = ["oauth2.googleapis.com", "bigquery.googleapis.com"]
ADC = ".config/gcloud/application_default_credentials.json"
USER = {"type": "authorized_user", "client_id": "c", "client_secret": "s"}
TOKEN = {"/token": {"body": json.dumps({"access_token": "ya29.token", "expires_in": 3599})}}
QUERIES = "/bigquery/v2/projects/proj/queries"


def record(execution_id, finished_at, changed=False, jobs=()):
    return {"schema_version": 2, "execution_id": execution_id, "asset_name": "orders",
            "finished_at": finished_at,
            "comparisons": [{"type": "table row count", "name": "orders", "before": 1,
                             "after": 2 if changed else 1}],
            "jobs": list(jobs)}


def file_name(rec):
    """The name the store gives a record's file."""
    finished = datetime.datetime.fromisoformat(rec["finished_at"].replace("Z", "+00:00"))
    finished = finished.astimezone(datetime.timezone.utc)
    changed = any(c["before"] != c["after"] for c in rec["comparisons"])
    return "%s.%03dZ_%s.%s.json" % (finished.strftime("%Y%m%dT%H%M%S"),
                                    finished.microsecond // 1000,
                                    "changed" if changed else "nochange", rec["execution_id"])


def store(state, *records):
    """Writes the records as the store does into state/inspections/orders; their paths."""
    directory = pathlib.Path(state) / "inspections" / "orders"
    directory.mkdir(parents=True, exist_ok=True)
    paths = []
    for rec in records:
        path = directory / file_name(rec)
        path.write_text(json.dumps(rec, indent=2), encoding="utf-8")
        paths.append(path)
    return paths


def ids(answer):
    return [r["execution_id"] for r in json.loads(answer)]


@pytest.fixture
def work(tmp_path, monkeypatch):
    return fresh_home_and_cwd(tmp_path, monkeypatch)[1]


OLD = record("e1", "2025-01-01T10:00:00Z", changed=True)
MID = record("e2", "2025-01-02T10:00:00.5Z")
NEW = record("e3", "2025-01-03T10:00:00+02:00", changed=True, jobs=[
    {"job_id": "j1", "statement_type": None, "details": {"b": 1, "a": [True]}}])


def test_newest_first_within_the_limit_and_only_changed_ones(work):
    store(work / "state", OLD, MID, NEW)
    cases = [({}, ["e3", "e2", "e1"]), ({"limit": 2}, ["e3", "e2"]),
             ({"changed_only": True}, ["e3", "e1"]),
             ({"changed_only": True, "limit": 1}, ["e3"]), ({"limit": 0}, [])]
    for options, expected in cases:
        assert ids(m.list_inspections("orders", vesk_dir="state", **options)) == expected, options
    assert m.list_inspections("customers", vesk_dir="state") == "[]"
    # Compact, members in the record's order, nested objects sorted.
    assert m.list_inspections("orders", 1, vesk_dir="state") == (
        '[{"schema_version":2,"execution_id":"e3","asset_name":"orders",'
        '"finished_at":"2025-01-03T10:00:00+02:00","comparisons":[{"type":"table row count",'
        '"name":"orders","before":1,"after":2}],"jobs":[{"job_id":"j1","statement_type":null,'
        '"details":{"a":[true],"b":1}}]}]')


def test_state_directory_is_vesk_dir_else_the_project_files(work):
    (work / "vesk.yaml").write_text("veskDir: from-project\n", encoding="utf-8")
    store(work / "from-project", OLD)
    store(work / "given", NEW)
    assert ids(m.list_inspections("orders")) == ["e1"]
    assert ids(m.list_inspections("orders", vesk_dir="given")) == ["e3"]


@pytest.mark.parametrize("asset,limit,message", [
    ("a/b", 5, "invalid asset name for path: a/b"),
    ("..", 5, "invalid asset name for path: .."),
    ("orders", 2, "JSON serialization error: missing field `execution_id` at line 1 column 20"),
], ids=["slash", "dot_dot", "broken_record_within_the_limit"])
def test_failures(work, asset, limit, message):
    directory = store(work / "state", OLD, NEW)[0].parent
    (directory / "20250101T120000.000Z_nochange.bad.json").write_text(
        '{"schema_version":2}', encoding="utf-8")
    with pytest.raises(RuntimeError) as raised:
        m.list_inspections(asset, limit, vesk_dir="state")
    assert raised.value.args == (message,)
    # Beyond the limit the broken file is not opened.
    assert ids(m.list_inspections("orders", 1, vesk_dir="state")) == ["e3"]


# --- the job backfill ----------------------------------------------------------------------


def job_rows(*rows):
    """A finished "queries" answer, naming its job, with the columns job_id, statement_type and
    total_bytes."""
    return json.dumps({
        "jobComplete": True,
        "jobReference": {"projectId": "proj", "jobId": "query_1"},
        "schema": {"fields": [{"name": "job_id"}, {"name": "statement_type"},
                              {"name": "total_bytes"}]},
        "rows": [{"f": [{"v": value} for value in row]} for row in rows]})


def job_query(project, region, execution_id):
    return ("SELECT job_id, statement_type FROM `%s`.`region-%s`.INFORMATION_SCHEMA."
            "JOBS_BY_PROJECT, UNNEST(labels) AS l WHERE l.key = 'vesk_execution_id' AND "
            "l.value = '%s'" % (project, region, execution_id))


class Google:
    def __init__(self, stand_in, work):
        self.stand_in = stand_in
        self.work = work

    def project(self, connection):
        """Compiles the asset "orders" on `connection`; the target directory."""
        return compile_project(self.work, connection, API + "kind: Asset\nmetadata: {name: orders}"
                               "\nspec: {connection: warehouse, onDrift: []}\n")

    def queries(self):
        return [json.loads(r["body"])["query"] for r in self.stand_in.take_requests()
                if r["path"] != "/token"]


@pytest.fixture
def google(tmp_path, monkeypatch):
    home, work = fresh_home_and_cwd(tmp_path, monkeypatch)
    (home / ADC).parent.mkdir(parents=True)
    # Credentials of this test alone: the module keeps tokens for the process, by credentials.
    (home / ADC).write_text(json.dumps({**USER, "refresh_token": "1//" + uuid.uuid4().hex}),
                            encoding="utf-8")
    stand_in = HttpsStandIn(tmp_path / "stand-in", HOSTS)
    stand_in.use(monkeypatch)
    yield Google(stand_in, work)
    stand_in.close()


def bigquery(**extra):
    return doc("Connection", "warehouse",
               {"type": "bigquery", "project": "proj", "dataset": "shop", **extra})


def test_backfill_fills_records_without_jobs_and_rewrites_their_files(google):
    target = google.project(bigquery())
    quoted = record("it's", "2025-01-04T00:00:00Z")
    paths = store(google.work / "state", OLD, MID, NEW, quoted)
    google.stand_in.answer({**TOKEN, QUERIES: [
        {"body": job_rows(["j9", "QUERY", "0"], ["j8", None, "12"])},
        {"body": job_rows()},
        {"body": job_rows(["j1", "MERGE", "42"])}]})
    before = {p.name: p.read_text(encoding="utf-8") for p in paths}

    answer = json.loads(m.list_inspections("orders", 10, str(target), vesk_dir="state"))
    # Newest first, one query per record without jobs; no location is the region "us".
    assert google.queries() == [job_query("proj", "us", "it\\'s"), job_query("proj", "us", "e2"),
                                job_query("proj", "us", "e1")]
    assert [r["jobs"] for r in answer] == [
        [{"job_id": "j9", "statement_type": "QUERY", "details": {"total_bytes": "0"}},
         {"job_id": "j8", "statement_type": None, "details": {"total_bytes": "12"}}],
        NEW["jobs"], [],
        [{"job_id": "j1", "statement_type": "MERGE", "details": {"total_bytes": "42"}}]]
    # Filled records are rewritten under the same name; the others are not touched.
    directory = paths[0].parent
    assert sorted(p.name for p in directory.iterdir()) == sorted(before)
    for path, rec in zip(paths, [OLD, MID, NEW, quoted]):
        now = path.read_text(encoding="utf-8")
        if rec in (OLD, quoted):
            assert json.loads(now) == next(r for r in answer
                                           if r["execution_id"] == rec["execution_id"])
        else:
            assert now == before[path.name]


def test_location_and_a_project_with_a_backtick_are_escaped(google):
    target = google.project(bigquery(project="pro`j", location="EU"))
    store(google.work / "state", OLD)
    google.stand_in.answer({**TOKEN, "/bigquery/v2/projects/pro%60j/queries":
                            {"body": job_rows()}})
    assert ids(m.list_inspections("orders", 5, str(target), vesk_dir="state")) == ["e1"]
    assert google.queries() == [job_query("pro\\`j", "EU", "e1")]


def test_backfill_reads_every_page_of_the_job_history(google):
    target = google.project(bigquery(location="EU"))
    store(google.work / "state", OLD)
    job = {"projectId": "proj", "jobId": "job_1", "location": "EU"}
    first = json.loads(job_rows(["j1", "MERGE", "1"], ["j2", "QUERY", "2"]))
    first.update({"jobReference": job, "pageToken": "page 2"})
    # A later page may leave the schema out.
    second = {"jobComplete": True, "jobReference": job,
              "rows": [{"f": [{"v": "j3"}, {"v": "INSERT"}, {"v": "3"}]}]}
    results = "/bigquery/v2/projects/proj/queries/job_1?location=EU&pageToken=page%202"
    google.stand_in.answer({**TOKEN, QUERIES: {"body": json.dumps(first)},
                            results: {"body": json.dumps(second)}})
    answer = json.loads(m.list_inspections("orders", 5, str(target), vesk_dir="state"))
    assert [j["job_id"] for j in answer[0]["jobs"]] == ["j1", "j2", "j3"]
    # The page's request asks for a wait of the time left, which the stand-in's route leaves out.
    assert [(r["method"], re.sub(r"&timeoutMs=\d+$", "", r["path"]))
            for r in google.stand_in.take_requests()
            if r["path"] != "/token"] == [("POST", QUERIES), ("GET", results)]


def history(**members):
    """A job history answer (job_rows of one job) with `members` set, or left out where None."""
    answer = {**json.loads(job_rows(["j1", "MERGE", "1"])), **members}
    return json.dumps({k: v for k, v in answer.items() if v is not None})


EU_JOB = {"projectId": "proj", "jobId": "query_1", "location": "EU"}
EU_RESULTS = "/bigquery/v2/projects/proj/queries/query_1?location=EU"
# The job history's rows count only in an answer that says the query has finished and names its
# job; a record is filled from nothing less, and its file stays as it was.
HISTORY_WITHOUT_PROOF = [
    pytest.param({QUERIES: {"body": history(jobReference=None)}}, id="rows_naming_no_job"),
    pytest.param({QUERIES: {"body": history(jobComplete=None, jobReference=None)}},
                 id="rows_alone"),
    pytest.param({QUERIES: {"body": history(jobComplete=None, jobReference=EU_JOB)},
                  EU_RESULTS: {"body": history(jobComplete=None, jobReference=EU_JOB)}},
                 id="own_rows_never_said_finished"),
    pytest.param({QUERIES: {"body": history(jobReference=EU_JOB, pageToken="2")},
                  EU_RESULTS + "&pageToken=2": {"body": history(jobComplete=None,
                                                                jobReference=EU_JOB)}},
                 id="later_page_not_said_finished"),
]


@pytest.mark.parametrize("answers", HISTORY_WITHOUT_PROOF)
def test_a_history_answer_without_proof_fills_no_record(google, answers):
    target = google.project(bigquery(location="EU"))
    [path] = store(google.work / "state", OLD)
    before = path.read_text(encoding="utf-8")
    google.stand_in.answer({**TOKEN, **answers,
                            "/bigquery/v2/projects/proj/jobs/query_1/cancel?location=EU": {
                                "body": json.dumps({"job": {"jobReference": EU_JOB}})}})
    answer = json.loads(m.list_inspections("orders", 5, str(target), vesk_dir="state"))
    assert [r["jobs"] for r in answer] == [[]]
    assert path.read_text(encoding="utf-8") == before


def test_a_job_history_that_leads_back_to_a_page_ends_there(google):
    # Page 2 leads to page 3, and page 3 back to page 2: the history fails at the token seen
    # again, long before the query's time limit, and the record is not filled.
    target = google.project(bigquery(location="EU", timeout="30s"))
    [path] = store(google.work / "state", OLD)
    before = path.read_text(encoding="utf-8")
    page_2, page_3 = EU_RESULTS + "&pageToken=2", EU_RESULTS + "&pageToken=3"
    google.stand_in.answer({**TOKEN,
                            QUERIES: {"body": history(jobReference=EU_JOB, pageToken="2")},
                            page_2: {"body": history(jobReference=EU_JOB, pageToken="3")},
                            page_3: {"body": history(jobReference=EU_JOB, pageToken="2")}})
    out, lines = run_child(google.work, f"""
        print(m.list_inspections("orders", 5, {str(target)!r}, vesk_dir="state"))
    """)
    assert [r["jobs"] for r in json.loads(out)] == [[]]
    assert lines == ["WARN backfill: failed to fetch destination jobs execution_id=e1 "
                     "error=connection error: query failed: the answer for job query_1 in EU names "
                     "as its next page a page token seen before in its results"]
    assert path.read_text(encoding="utf-8") == before
    assert [(r["method"], re.sub(r"&timeoutMs=\d+$", "", r["path"]))
            for r in google.stand_in.take_requests()
            if r["path"] != "/token"] == [("POST", QUERIES), ("GET", page_2), ("GET", page_3)]


def test_nothing_is_sent_when_no_record_needs_jobs_or_no_bigquery(google):
    target = google.project(bigquery())
    store(google.work / "state", NEW)
    google.stand_in.answer({**TOKEN, QUERIES: {"body": job_rows(["j1", "MERGE", "1"])}})
    assert ids(m.list_inspections("orders", 5, str(target), vesk_dir="state")) == ["e3"]
    store(google.work / "state", OLD)
    assert m.list_inspections("orders", 0, str(target), vesk_dir="state") == "[]"
    assert m.list_inspections("customers", 5, str(target), vesk_dir="state") == "[]"
    assert ids(m.list_inspections("orders", 5, "no-such-target", vesk_dir="state")) == [
        "e3", "e1"]
    duckdb = google.project(doc("Connection", "warehouse", {"type": "duckdb", "path": "w.db"}))
    assert json.loads(m.list_inspections("orders", 5, duckdb, vesk_dir="state"))[1] == OLD
    assert google.stand_in.take_requests() == []
    assert google.stand_in.take_proxy_log() == []


def test_ctrl_c_ends_the_backfill_and_asks_for_no_other_record(google, tmp_path):
    # BigQuery holds the first query's answer until the test ends; Ctrl-C comes from another
    # process once it has arrived (the call keeps the interpreter lock while it waits).
    target = google.project(bigquery())
    paths = store(google.work / "state", OLD, MID)
    before = [p.read_text(encoding="utf-8") for p in paths]
    google.stand_in.answer({**TOKEN, QUERIES: {"hold_until": str(tmp_path / "never"),
                                               "body": job_rows(["j1", "MERGE", "1"])}})
    with google.stand_in.interrupt_on_request("POST", QUERIES) as interrupter:
        with pytest.raises(KeyboardInterrupt):
            m.list_inspections("orders", 5, str(target), vesk_dir="state")
        returned = time.time()
    # The query has 2 seconds for an answer naming its job, then the call ends; without Ctrl-C it
    # would wait for the held answer.
    assert returned - interrupter.interrupted_at() < 15
    assert google.queries() == [job_query("proj", "us", "e2")]
    assert [p.read_text(encoding="utf-8") for p in paths] == before


def run_child(work, code):
    """Runs `code` in a fresh interpreter in `work` with the warnings on; the log lines' level and
    text."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(m.__file__))
    env["NO_COLOR"] = "1"
    code = "import _vesk_core as m\nm.set_log_level('warn')\n" + textwrap.dedent(code)
    child = subprocess.run([sys.executable, "-c", code], cwd=work, env=env, capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    return child.stdout, [re.sub(r"^\S+Z +", "", line) for line in child.stderr.splitlines()]


def test_failures_of_the_backfill_are_warnings(google):
    target = google.project(bigquery())
    # Read as written, but no file name can be made of its finish time.
    unnamed = record("e4", "2025-01-05T00:00:00Z")
    path = store(google.work / "state", OLD, unnamed)[1]
    path.write_text(path.read_text().replace("2025-01-05T00:00:00Z", "yesterday"))
    google.stand_in.answer({**TOKEN, QUERIES: [
        {"body": job_rows(["j1", "MERGE", "1"])},
        {"status": 403, "body": '{"error": {"code": 403, "message": "Access Denied"}}'}]})
    out, lines = run_child(google.work, f"""
        print(m.list_inspections("orders", 5, {str(target)!r}, vesk_dir="state"))
    """)
    assert [r["jobs"] for r in json.loads(out)] == [
        [{"job_id": "j1", "statement_type": "MERGE", "details": {"total_bytes": "1"}}], []]
    assert len(lines) == 2, lines
    assert lines[0] == ("WARN backfill: failed to write inspection error=invalid timestamp: "
                        "yesterday: input contains invalid characters")
    assert lines[1] == ("WARN backfill: failed to fetch destination jobs execution_id=e1 "
                        "error=connection error: http error: http status: 403")
