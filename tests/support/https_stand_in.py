"""A stand-in for public HTTPS services, for pytest suites that call the module.

The HTTPS stand-in (tests/fakes/https_server.py) runs with a fresh self-signed certificate for the
given host names, behind the local proxy (tests/fakes/http_proxy.py), which tunnels every CONNECT
to it. With `use(monkeypatch)`, "https_proxy" names that proxy, "SSL_CERT_FILE" the certificate,
and no other proxy variable is set, so a request to "https://HOST/..." from the module, for any of
the hosts, reaches the stand-in and all traffic stays on 127.0.0.1. Every request is recorded with
its body. Both servers are child processes, ended by `close()`.
"""

import base64
import json
import os
import pathlib
import subprocess
import sys
import time

FAKES = pathlib.Path(__file__).resolve().parent.parent / "fakes"
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")


def make_certificate(directory, name, dns_names=()):
    """A self-signed certificate for 127.0.0.1 and `dns_names`: (certificate path, key path)."""
    cert, key = directory / (name + ".pem"), directory / (name + ".key")
    names = ",".join(["IP:127.0.0.1"] + ["DNS:" + n for n in dns_names])
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=" + names, "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


class ChildServer:
    """A script of tests/fakes that prints its port as its first line; terminated by close()."""

    def __init__(self, script, *args):
        self.process = subprocess.Popen([sys.executable, str(FAKES / script), *map(str, args)],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if not line.strip():
            self.close()
            raise RuntimeError(script + " did not start")
        self.port = int(line)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class HttpsStandIn:
    def __init__(self, directory, hosts, name="stand-in"):
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.hosts = list(hosts)
        self.cert, key = make_certificate(self.dir, name, self.hosts)
        self._routes = self.dir / "routes.json"
        self._routes.write_text("{}", encoding="utf-8")
        self._requests = self.dir / "requests.jsonl"
        self._requests.write_text("", encoding="utf-8")
        self._proxy_log = self.dir / "proxy.log"
        self._proxy_log.write_text("", encoding="utf-8")
        self._children = []
        try:
            self.server = self.start_child("https_server.py", "--cert", self.cert, "--key", key,
                                           "--routes", self._routes, "--requests", self._requests)
            self.proxy = self.start_proxy(self.server.port)
        except BaseException:
            self.close()
            raise

    def start_child(self, script, *args):
        """Another server of tests/fakes, ended with the stand-in."""
        child = ChildServer(script, *args)
        self._children.append(child)
        return child

    def start_proxy(self, connect_to):
        """Another proxy that tunnels every CONNECT to 127.0.0.1:`connect_to`, logging to the same
        file; its URL is proxy_url(proxy)."""
        return self.start_child("http_proxy.py", "--log", self._proxy_log, "--connect-to", connect_to)

    @staticmethod
    def proxy_url(proxy):
        return "http://127.0.0.1:%d" % proxy.port

    def use(self, monkeypatch):
        for name in PROXY_VARIABLES:
            monkeypatch.delenv(name, raising=False)
        monkeypatch.setenv("https_proxy", self.proxy_url(self.proxy))
        monkeypatch.setenv("SSL_CERT_FILE", str(self.cert))

    def answer(self, answers):
        """Replaces the answers: path (query included; a "timeoutMs" parameter may be left out)
        to {"status", "body", "delay_ms", "hold_for_timeout", "headers", "gzip"}, each optional,
        or to a list of such answers given in turn, the last one to every further request. Other
        paths get 404. With "hold_for_timeout" the answer is held as BigQuery holds a request whose
        query still runs: for the request's "timeoutMs", 10 seconds without one."""
        pending = self.dir / "routes.json.tmp"
        pending.write_text(json.dumps(answers), encoding="utf-8")
        os.replace(pending, self._routes)  # the server never reads half a file

    @property
    def requests_file(self):
        """The file the server appends one JSON line to as each request arrives, before it
        answers: another process may watch it."""
        return self._requests

    def take_requests(self):
        """The requests received since the last call, oldest first: {"method", "path",
        "headers": {lower-case name: value}, "header_names": [lower-case name, ...] in the order
        received, "body": bytes, "received_at": seconds since the epoch}."""
        lines = self._requests.read_text(encoding="utf-8").splitlines()
        self._requests.write_text("", encoding="utf-8")
        requests = []
        for line in filter(None, lines):
            request = json.loads(line)
            request["header_names"] = [name.lower() for name, _ in request["headers"]]
            request["headers"] = {name.lower(): value for name, value in request["headers"]}
            request["body"] = base64.b64decode(request["body"])
            requests.append(request)
        return requests

    def wait_for_request(self, method, path, patience=15):
        """Waits until a request `method` `path` has arrived (checking without taking), for work
        that goes on after the call that started it has returned; False when it did not come."""
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            for line in filter(None, self._requests.read_text(encoding="utf-8").splitlines()):
                request = json.loads(line)
                if request["method"] == method and request["path"] == path:
                    return True
            time.sleep(0.05)
        return False

    def interrupt_on_request(self, method, path, pid=None):
        """An Interrupter that sends SIGINT to this process (or to the process `pid`) once a
        request `method` `path` has arrived. A call into the module keeps the interpreter lock
        while it waits, so the signal comes from another process."""
        stamp = self.dir / ("interrupted-%d" % time.monotonic_ns())
        return Interrupter(self._requests, method, path, stamp, pid)

    def take_proxy_log(self):
        """What the proxy saw since the last call: one "CONNECT host:port" line per tunnel, so
        one line per connection the module opened."""
        lines = self._proxy_log.read_text(encoding="utf-8").splitlines()
        self._proxy_log.write_text("", encoding="utf-8")
        return lines

    def close(self):
        for child in reversed(self._children):
            child.close()
        self._children = []


INTERRUPTER = """
import json, os, signal, sys, time
requests, method, path, pid, stamp = sys.argv[1:]
while True:
    with open(requests, encoding="utf-8") as lines:
        for line in lines:
            try:
                request = json.loads(line)
            except ValueError:
                continue  # a line the server is still writing
            if request["method"] == method and request["path"] == path:
                with open(stamp + ".tmp", "w", encoding="utf-8") as out:
                    out.write(repr(time.time()))
                os.replace(stamp + ".tmp", stamp)
                os.kill(int(pid), signal.SIGINT)
                sys.exit(0)
    time.sleep(0.02)
"""


class Interrupter:
    """A process that sends SIGINT to this one (or to the process `pid`) once a request has
    arrived at the stand-in; a context manager that ends it."""

    def __init__(self, requests, method, path, stamp, pid=None):
        self._stamp = pathlib.Path(stamp)
        target = os.getpid() if pid is None else pid
        self.process = subprocess.Popen([sys.executable, "-c", INTERRUPTER, str(requests), method,
                                         path, str(target), str(self._stamp)])

    def interrupted_at(self):
        """When the signal was sent, in seconds since the epoch; None when it was not."""
        return float(self._stamp.read_text(encoding="utf-8")) if self._stamp.exists() else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
