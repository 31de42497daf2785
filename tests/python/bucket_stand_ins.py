"""Stand-ins of the two object stores for the module's tests: S3 on moto_server (from PATH) and
GCS on tests/fakes/gcs_server.py, each holding the bucket "state". A test reaches objects through
`get` and `put` (plain HTTP: moto does not check signatures, the GCS stand-in takes no
credentials unless told to), points the module at the store with `configure`, counts the
requests the store has seen with `request_count`, and has chosen requests fail with
`lose_answers`."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes")
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")
# Plain HTTP to 127.0.0.1 from the test itself, never through a proxy of the environment.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def skip_or_fail(reason):
    """A missing stand-in skips the test, unless VESK_REQUIRE_MOTO=1 (make test, CI) makes it a
    failure."""
    if os.environ.get("VESK_REQUIRE_MOTO") == "1":
        pytest.fail(reason + " (VESK_REQUIRE_MOTO=1)")
    pytest.skip(reason)


def _request(method, url, body=None, headers=None):
    request = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with DIRECT.open(request, timeout=30) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def _wait_for_port(log_path, pattern, process, what):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            found = re.search(pattern, log.read())
        if found:
            return int(found.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError(f"{what} reported no port")


class Store:
    kind = None

    def __init__(self, directory):
        self.log_path = os.path.join(directory, f"{self.kind}.log")
        self.process = None
        self.port = None

    def stop(self):
        if self.process is not None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def backend(self, prefix):
        raise NotImplementedError

    def curl_command(self, key):
        """A shell command that prints the object's bytes and fails when it cannot."""
        headers = "".join(f" -H '{name}: {value}'" for name, value in self.read_headers.items())
        return f"curl -sf{headers} '{self.url(key)}'"

    def configure(self, monkeypatch):
        for name in PROXY_VARIABLES:
            monkeypatch.delenv(name, raising=False)

    def lose_answers(self, rules=None):
        """With `rules`, has the store lose the answers of the requests they name, in turn (see
        tests/fakes/gcs_server.py and, for S3, tests/fakes/serial_front.py, which knows only
        answers of a status and bare ones, {"status", "body"}); answers the rules not used
        yet."""
        url = f"http://127.0.0.1:{self.port}/_stand_in/lost-answers"
        if rules is None:
            status, body = _request("GET", url)
        else:
            status, body = _request("POST", url, json.dumps(rules).encode(),
                                    {"Content-Type": "application/json"})
        assert status == 200
        return json.loads(body)


class S3Store(Store):
    kind = "s3"
    # moto refuses anonymous reads of objects, but does not check signatures.
    read_headers = {"Authorization": "AWS4-HMAC-SHA256 Credential=AKIDTEST/20240101/eu-west-1/s3/"
                                     "aws4_request, SignedHeaders=host, Signature=0"}

    front = None

    def start(self):
        program = shutil.which("moto_server")
        if program is None:
            skip_or_fail("moto_server is not on PATH")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([program, "-H", "127.0.0.1", "-p", "0"], stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        try:
            moto_port = _wait_for_port(self.log_path, r"Running on http://127\.0\.0\.1:(\d+)",
                                       self.process, "moto_server")
            # Requests reach moto one at a time, so that its conditional writes and deletes are
            # atomic as in the real service (see tests/fakes/serial_front.py).
            front_log = self.log_path + ".front"
            with open(front_log, "w") as log:
                self.front = subprocess.Popen(
                    [sys.executable, os.path.join(FAKES, "serial_front.py"), "--upstream",
                     str(moto_port)], stdout=log, stderr=subprocess.STDOUT,
                    start_new_session=True)
            self.port = _wait_for_port(front_log, r"^(\d+)$", self.front, "serial_front.py")
            status, _ = _request("PUT", self.url(""), b"", {"Content-Type": "text/plain"})
            assert status == 200
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        if self.front is not None:
            os.killpg(self.front.pid, signal.SIGKILL)
            self.front.wait()
        super().stop()

    def url(self, key):
        return f"http://127.0.0.1:{self.port}/state/{urllib.parse.quote(key)}".rstrip("/")

    def backend(self, prefix):
        return f"backend:\n  type: s3\n  bucket: state\n  region: eu-west-1\n  prefix: {prefix}\n"

    def configure(self, monkeypatch):
        super().configure(monkeypatch)
        monkeypatch.setenv("AWS_ENDPOINT_URL_S3", f"http://127.0.0.1:{self.port}")
        monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDTEST")
        monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "not-a-real-secret")
        monkeypatch.setenv("AWS_EC2_METADATA_DISABLED", "true")
        for name in ("AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_ENDPOINT_URL"):
            monkeypatch.delenv(name, raising=False)

    def get(self, key):
        status, body = _request("GET", self.url(key), headers=self.read_headers)
        return body if status == 200 else None

    def put(self, key, body):
        status, _ = _request("PUT", self.url(key), body,
                             {"Content-Type": "application/json", **self.read_headers})
        assert status == 200

    def request_count(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return len(re.findall(r'"[A-Z]+ /\S* HTTP/1\.1"', log.read()))


class GcsStore(Store):
    kind = "gcs"
    read_headers = {}

    def start(self):
        self.requests_path = self.log_path + ".requests"
        open(self.requests_path, "w").close()
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [sys.executable, os.path.join(FAKES, "gcs_server.py"), "--bucket", "state",
                 "--requests", self.requests_path],
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.port = _wait_for_port(self.log_path, r"^(\d+)$", self.process, "gcs_server.py")
        return self

    def url(self, key):
        return (f"http://127.0.0.1:{self.port}/storage/v1/b/state/o/"
                f"{urllib.parse.quote(key, safe='')}?alt=media")

    def backend(self, prefix):
        return f"backend:\n  type: gcs\n  bucket: state\n  prefix: {prefix}\n"

    def configure(self, monkeypatch):
        super().configure(monkeypatch)
        monkeypatch.setenv("STORAGE_EMULATOR_HOST", f"127.0.0.1:{self.port}")

    def get(self, key):
        status, body = _request("GET", self.url(key))
        return body if status == 200 else None

    def put(self, key, body):
        url = (f"http://127.0.0.1:{self.port}/upload/storage/v1/b/state/o?uploadType=media&name="
               f"{urllib.parse.quote(key, safe='')}")
        status, _ = _request("POST", url, body, {"Content-Type": "application/json"})
        assert status == 200

    def request_count(self):
        with open(self.requests_path, encoding="utf-8") as requests:
            return sum(1 for _ in requests)

    def late_requests(self, key):
        """The requests for the object `key` carried out late so far (a rule's "carry_out" in
        seconds), as {"method", "path", "late"}."""
        name = urllib.parse.quote(key, safe="")
        with open(self.requests_path, encoding="utf-8") as requests:
            return [line for line in map(json.loads, requests)
                    if line.get("late") and name in line["path"]]


STORES = {"s3": S3Store, "gcs": GcsStore}
