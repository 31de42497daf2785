"""compile_assets with dbt Cloud: the job listing read with the credentials file of the first dbt
connection that names one, the job ids written into the compiled files of the assets built by
those jobs, and every failure of the credentials file, the request and the response. dbt Cloud is
the local HTTPS stand-in, reached under its own host name through a local proxy."""
import json
import socket

import pytest

from dbt_cloud_project import (  # noqa: F401 (fixtures)
    JOBS, asset, cloud, connection, project, write_credentials)
from dbt_cloud_stand_in import make_certificate


def test_maps_jobs_onto_the_assets_of_that_dbt_cloud_account(cloud, project, tmp_path):
    cloud.answer({JOBS: {"body": """{"data": [
        {"id": 11, "name": "hourly",
         "execute_steps": ["dbt run --select orders", "dbt test -s orders"]},
        {"id": 12, "execute_steps": ["dbt build -s +customers+", "dbt run --select tag:nightly"]},
        {"id": 13, "execute_steps": ["dbt run -s orders+"]},
        {"id": 14},
        {"id": 15, "execute_steps": ["dbt run --select payments orders"]}
    ]}"""}})
    credentials = write_credentials(tmp_path, cloud.credentials())
    other = write_credentials(tmp_path, cloud.credentials(account_id="999"), "other.yml")
    project.write(
        connection("lake", "{type: duckdb, path: lake.db}"),
        connection("second", "{type: dbt, profile: shop, dbtCloud: {credentialsFile: '%s'}}"
                   % other),
        asset("raw"),                                   # first, but without a connection
        asset("orders", "warehouse"),
        asset("shop.customers", "warehouse", model_name="customers"),
        asset("shop.orders", "warehouse", model_name="orders_v2"),
        asset("payments", "lake"),                      # same name, another connection
        asset("customers", "second"),                   # another credentials file: never read
        credentials_file=str(credentials))

    assert project.compile() == '{"edges":0,"nodes":6,"target":"%s"}' % project.target

    requests = cloud.take_requests()
    assert [(r["method"], r["path"]) for r in requests] == [("GET", JOBS)]
    assert requests[0]["headers"]["authorization"] == "Token tok-secret"
    assert requests[0]["headers"]["content-type"] == "application/json"
    assert cloud.take_proxy_log() == ["CONNECT cloud.stand-in.test:443"]

    assert {name: project.job_ids(name) for name in
            ["raw", "orders", "shop.customers", "shop.orders", "payments", "customers"]} == {
        "raw": None, "orders": [11, 13], "shop.customers": [12], "shop.orders": None,
        "payments": None, "customers": None}
    orders = project.compiled("orders")
    assert orders["connection"]["dbtCloudCredentialsFile"] == str(credentials)
    assert list(orders["spec"]) == ["onDrift", "autoSync", "dbtCloudJobIds", "modelName"]


def listing_page(data, total_count):
    """A page of a listing as the service answers it, with its pagination."""
    return {"body": json.dumps({"data": data, "extra": {
        "filters": {"limit": 100}, "order_by": "id",
        "pagination": {"count": len(data), "total_count": total_count}}})}


def test_jobs_on_every_page_are_mapped(cloud, project, tmp_path):
    # The first request is the listing's own path; the next ones ask for what is left.
    cloud.answer({
        JOBS: listing_page([{"id": 11, "execute_steps": ["dbt run -s orders"]},
                            {"id": 12, "execute_steps": ["dbt run -s payments"]}], 4),
        JOBS + "?limit=100&offset=2": listing_page(
            [{"id": 13, "execute_steps": ["dbt run -s orders+"]}], 4),
        JOBS + "?limit=100&offset=3": listing_page(
            [{"id": 14, "execute_steps": ["dbt build -s +customers"]}], 4),
    })
    credentials = write_credentials(tmp_path, cloud.credentials())
    project.write(asset("orders", "warehouse"), asset("customers", "warehouse"),
                  credentials_file=str(credentials))
    project.compile()
    assert [r["path"] for r in cloud.take_requests()] == [
        JOBS, JOBS + "?limit=100&offset=2", JOBS + "?limit=100&offset=3"]
    assert project.job_ids("orders") == [11, 13]
    assert project.job_ids("customers") == [14]

    # A service that counts more jobs than it gives fails the compile rather than leaving any out.
    cloud.answer({JOBS: listing_page([{"id": 11}], 3),
                  JOBS + "?limit=100&offset=1": listing_page([], 3)})
    with pytest.raises(RuntimeError) as raised:
        project.compile()
    assert str(raised.value) == ("dbt Cloud API error: unexpected API response: the page of "
                                 "'jobs/?limit=100&offset=1' holds no items while its total_count "
                                 "is 3")
    assert [r["path"] for r in cloud.take_requests()] == [JOBS, JOBS + "?limit=100&offset=1"]


def jobs(*ids):
    return [{"id": i, "execute_steps": ["dbt run -s orders"]} for i in ids]


# Listings that would be asked for again and again: the service gives the first page whatever the
# offset, or counts more with every page. Each fails the compile at the page that shows it.
ENDLESS_LISTINGS = [
    pytest.param({JOBS: listing_page(jobs(11, 12), 5),
                  JOBS + "?limit=100&offset=2": listing_page(jobs(11, 12), 5)},
                 "the page of 'jobs/?limit=100&offset=2' holds only items read before", 2,
                 id="first_page_again"),
    pytest.param({JOBS: listing_page(jobs(11, 12), 3),
                  **{JOBS + "?limit=100&offset=%d" % n: listing_page(jobs(11 + n), n + 2)
                     for n in range(2, 8)}},
                 "the listing of 'jobs/' has grown past the 3 items its first page counted: its "
                 "total_count is 4 after 3 were read", 2,
                 id="growing_with_every_page"),
]


@pytest.mark.parametrize("answers,message,requests", ENDLESS_LISTINGS)
def test_a_listing_that_would_never_end_fails_the_compile(cloud, project, tmp_path, answers,
                                                          message, requests):
    cloud.answer(answers)
    credentials = write_credentials(tmp_path, cloud.credentials())
    project.write(asset("orders", "warehouse"), credentials_file=str(credentials))
    with pytest.raises(RuntimeError) as raised:
        project.compile()
    assert str(raised.value) == "dbt Cloud API error: unexpected API response: " + message
    assert len(cloud.take_requests()) == requests
    assert not project.target.exists()


def test_without_a_dbt_cloud_connection_nothing_is_requested(cloud, project):
    project.write(asset("orders", "warehouse"))
    project.compile()
    assert cloud.take_requests() == []
    assert project.job_ids("orders") is None


def test_tilde_means_the_home_directory(cloud, project, tmp_path, monkeypatch):
    home = tmp_path / "home"
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(tmp_path)
    write_credentials(home / ".dbt", cloud.credentials())
    # A directory named "~" in the current directory is not what the path means.
    write_credentials(tmp_path / "~" / ".dbt", cloud.credentials(account_id="999"))
    cloud.answer({JOBS: {"body": '{"data": [{"id": 5, "execute_steps": ["dbt run -s orders"]}]}'}})

    project.write(asset("orders", "warehouse"), credentials_file="")
    project.compile()
    assert [r["path"] for r in cloud.take_requests()] == [JOBS]
    assert project.job_ids("orders") == [5]
    # The compiled file keeps the path as written.
    assert project.compiled("orders")["connection"]["dbtCloudCredentialsFile"] == \
        "~/.dbt/dbt_cloud.yml"

    project.write(asset("orders", "warehouse"), credentials_file="~/elsewhere/cloud.yml")
    with pytest.raises(RuntimeError) as raised:
        project.compile()
    assert str(raised.value) == ("dbt Cloud API error: failed to read credentials file: "
                                 f"{home}/elsewhere/cloud.yml: No such file or directory "
                                 "(os error 2)")


CREDENTIALS = [
    ("not_yaml", "account-id: [1\n",
     "failed to parse credentials file: did not find expected ',' or ']' at line 2 column 1, "
     "while parsing a flow sequence at line 1 column 13"),
    ("not_a_mapping", "- 1\n",
     "failed to parse credentials file: invalid type: sequence, expected struct RawCredentials"),
    ("key_twice", "account-id: 1\naccount-id: 2\n",
     "failed to parse credentials file: duplicate field `account-id`"),
    ("id_unquoted_number_is_text", "account-id: 0012\n",
     "missing required field 'account-host' in credentials file"),
    ("all_missing", "other: 1\n", "missing required field 'account-id' in credentials file"),
    ("host_missing", "account-id: 12345\ntoken-value: t\n",
     "missing required field 'account-host' in credentials file"),
    ("token_missing", "account-id: 12345\naccount-host: cloud.stand-in.test\n",
     "missing required field 'token-value' in credentials file"),
    ("token_empty", "account-id: 12345\naccount-host: cloud.stand-in.test\ntoken-value: ''\n",
     "missing required field 'token-value' in credentials file"),
    ("token_null", "account-id: 12345\naccount-host: cloud.stand-in.test\ntoken-value: ~\n",
     "missing required field 'token-value' in credentials file"),
    ("id_negative", "account-id: -1\n", "account-id must be numeric, got: -1"),
    ("id_decimal", "account-id: 1.5\n", "account-id must be numeric, got: 1.5"),
    ("id_blank", "account-id: '1 2'\n", "account-id must be numeric, got: 1 2"),
    ("host_with_scheme", "account-id: 1\naccount-host: https://cloud.example\n",
     "account-host must be a plain hostname (letters, digits, dots, hyphens), got: "
     "https://cloud.example"),
    ("host_with_port", "account-id: 1\naccount-host: cloud.example:8443\n",
     "account-host must be a plain hostname (letters, digits, dots, hyphens), got: "
     "cloud.example:8443"),
    ("host_with_path", "account-id: 1\naccount-host: cloud.example/x\n",
     "account-host must be a plain hostname (letters, digits, dots, hyphens), got: "
     "cloud.example/x"),
]


@pytest.mark.parametrize("text,message", [c[1:] for c in CREDENTIALS],
                         ids=[c[0] for c in CREDENTIALS])
def test_credentials_file_checks(cloud, project, tmp_path, text, message):
    credentials = write_credentials(tmp_path, text)
    project.write(asset("orders", "warehouse"), credentials_file=str(credentials))
    with pytest.raises(RuntimeError) as raised:
        project.compile()
    assert str(raised.value) == "dbt Cloud API error: " + message
    assert cloud.take_requests() == []
    assert not project.target.exists()


def test_credentials_file_that_cannot_be_read(cloud, project, tmp_path):
    for path, reason in [(tmp_path / "absent.yml", "No such file or directory (os error 2)"),
                         (tmp_path, "Is a directory (os error 21)")]:
        project.write(asset("orders", "warehouse"), credentials_file=str(path))
        with pytest.raises(RuntimeError) as raised:
            project.compile()
        assert str(raised.value) == \
            f"dbt Cloud API error: failed to read credentials file: {path}: {reason}"
    assert cloud.take_requests() == []


RESPONSES = [
    ("unauthorised", {"status": 401, "body": '{"status": {"code": 401}}'},
     "API request failed: http status: 401"),
    ("server_error", {"status": 502, "body": "bad gateway"},
     "API request failed: http status: 502"),
    ("not_json", {"body": "<html></html>"},
     "unexpected API response: json: syntax error while parsing value - invalid literal at "
     "line 1 column 1"),
    ("no_data", {"body": '{"jobs": []}'},
     "unexpected API response: json: missing field `data` at line 1 column 12"),
    ("job_without_id", {"body": '{"data": [{"execute_steps": ["dbt run -s a"]}]}'},
     "unexpected API response: json: missing field `id` at line 1 column 45"),
    ("null_steps", {"body": '{"data": [{"id": 1, "execute_steps": null}]}'},
     "unexpected API response: json: invalid type: unit value, expected a sequence at line 1 "
     "column 38"),
    ("larger_than_ten_mib", {"body": '{"data": [], "pad": "%s"}' % ("x" * (10 * 1024 * 1024))},
     "unexpected API response: response body is larger than 10485760 bytes"),
]


@pytest.mark.parametrize("answer,message", [r[1:] for r in RESPONSES],
                         ids=[r[0] for r in RESPONSES])
def test_responses_that_cannot_be_used(cloud, project, tmp_path, answer, message):
    cloud.answer({JOBS: answer})
    credentials = write_credentials(tmp_path, cloud.credentials())
    project.write(asset("orders", "warehouse"), credentials_file=str(credentials))
    with pytest.raises(RuntimeError) as raised:
        project.compile()
    assert str(raised.value) == "dbt Cloud API error: " + message
    assert len(cloud.take_requests()) == 1
    assert not project.target.exists()


def test_a_failed_request_leaves_the_earlier_output(cloud, project, tmp_path):
    cloud.answer({JOBS: {"body": '{"data": [{"id": 5, "execute_steps": ["dbt run -s orders"]}]}'}})
    credentials = write_credentials(tmp_path, cloud.credentials())
    project.write(asset("orders", "warehouse"), credentials_file=str(credentials))
    project.compile()
    before = (project.target / "assets" / "orders.yaml").read_text(encoding="utf-8")

    cloud.answer({JOBS: {"status": 500}})
    project.write(asset("orders", "warehouse"), asset("items", "warehouse"),
                  credentials_file=str(credentials))
    with pytest.raises(RuntimeError, match="^dbt Cloud API error: API request failed: "
                                           "http status: 500$"):
        project.compile()
    assert (project.target / "assets" / "orders.yaml").read_text(encoding="utf-8") == before
    assert not (project.target / "assets" / "items.yaml").exists()


def test_requests_that_fail(cloud, project, tmp_path, monkeypatch):
    credentials = write_credentials(tmp_path, cloud.credentials())
    project.write(asset("orders", "warehouse"), credentials_file=str(credentials))

    def compile_error():
        with pytest.raises(RuntimeError) as raised:
            project.compile()
        return str(raised.value)

    untrusted, _ = make_certificate(tmp_path, "other")
    monkeypatch.setenv("SSL_CERT_FILE", str(untrusted))
    assert compile_error() == ("dbt Cloud API error: API request failed: SSL certificate "
                               "problem: self-signed certificate")
    monkeypatch.setenv("SSL_CERT_FILE", str(cloud.cert))

    # The proxy cannot reach the host: nothing listens where it tunnels to.
    closed = socket.create_server(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    monkeypatch.setenv("https_proxy", cloud.proxy_url(cloud.start_proxy(port)))
    assert compile_error() == ("dbt Cloud API error: API request failed: CONNECT tunnel failed, "
                               "response 502")

    # The host closes the connection without a word.
    listener = cloud.start_child("tcp_listener.py", "--close")
    monkeypatch.setenv("https_proxy", cloud.proxy_url(cloud.start_proxy(listener.port)))
    assert compile_error() == ("dbt Cloud API error: API request failed: OpenSSL SSL_connect: "
                               "SSL_ERROR_SYSCALL in connection to cloud.stand-in.test:443")
    assert cloud.take_requests() == []
