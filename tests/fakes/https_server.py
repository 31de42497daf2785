"""A local HTTP(S) server for the tests of the HTTP client.

Listens on 127.0.0.1 at a free port and prints that port as its first line of output. With
--cert and --key it speaks TLS. Routes, for every method:
  /echo             200, JSON describing the request (method, path, headers, body length and
                    SHA-256, and the body itself when it is text of at most 4096 bytes)
  /status/CODE      that status; ?size=N gives a body of N bytes (default "status body")
  /bytes/N          200 with N bytes; ?chunked=1 sends them chunked, without a length
  /slow/MS          200 after MS milliseconds
  /trickle/N        200 with N bytes sent chunked one at a time, ?every=MS milliseconds apart
  /gather/N         200 with ?size=K bytes (default 0) once N requests of /gather/... are being
                    answered at once; 503 "alone" when they are not within 30 seconds, and from
                    then on at once
  /redirect/N       302 to /redirect/N-1, and /redirect/1 to /echo
With --routes FILE, a request whose path (query included) is a key of the JSON object in FILE is
answered from its value instead: {"status": 200, "body": "text", "delay_ms": 0, "hold_until":
PATH, "hold_for_timeout": true, "headers": [[name, value], ...], "gzip": false}, every key
optional; with "hold_until" the answer waits until a file exists at PATH (at most 60 seconds), so
that a test decides when it comes; with "hold_for_timeout" it waits as BigQuery holds a request
whose query is still running: for the request's "timeoutMs" (a query parameter, or a member of a
JSON body), 10 seconds without one; with "gzip" the body goes gzip-compressed with
"Content-Encoding: gzip", whatever the request accepts, as services that always compress some
answers send them. A path whose query holds a "timeoutMs" parameter is also matched without that
parameter, as that wait changes from request to request. A value may also be a list of such
answers, given in turn to the requests of that path, the last one to every further request. The
file is read again at each request, so a test may replace it between
requests; replacing it starts every list over. With --requests FILE, one JSON line per request is
appended to FILE: {"method": ..., "path": ..., "headers": [[name, value], ...], "body": the
body's bytes in standard Base64, "received_at": when the request had arrived, in seconds since the
epoch}.
Runs until it is terminated.
"""

import argparse
import base64
import gzip
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes_path = None
    requests_path = None
    requests_lock = threading.Lock()
    # Answers already given from a list, by path; forgotten when the routes file changes.
    turns_lock = threading.Lock()
    turns = {}
    turns_text = None
    gathering = threading.Condition()
    gathered = 0     # requests of /gather/... so far, guarded by `gathering`
    gave_up = False  # a gathering failed: later ones do not wait

    def log_message(self, *args):
        pass

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("X-Stand-In", "yes")
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "transfer-encoding" for name, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _record(self, body):
        if self.requests_path is None:
            return
        line = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": base64.b64encode(body).decode("ascii"),
            "received_at": time.time(),
        })
        with self.requests_lock, open(self.requests_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    def _route(self):
        """The path's keys in the routes: the path, then the path without its "timeoutMs"."""
        path, _, query = self.path.partition("?")
        kept = [item for item in query.split("&") if not item.startswith("timeoutMs=")]
        if not query or len(kept) == len(query.split("&")):
            return [self.path]
        return [self.path, path + ("?" + "&".join(kept) if kept else "")]

    def _scripted(self):
        if self.routes_path is None:
            return None
        with open(self.routes_path, encoding="utf-8") as routes:
            text = routes.read()
        routes = json.loads(text)
        key = next((k for k in self._route() if k in routes), self.path)
        answer = routes.get(key)
        if not isinstance(answer, list):
            return answer
        with Handler.turns_lock:
            if text != Handler.turns_text:
                Handler.turns, Handler.turns_text = {}, text
            turn = Handler.turns.get(key, 0)
            Handler.turns[key] = turn + 1
        return answer[min(turn, len(answer) - 1)] if answer else None

    def _requested_wait(self, body):
        """The seconds a request asks BigQuery to hold it: its "timeoutMs", else 10."""
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        millis = query.get("timeoutMs")
        if millis is None and body:
            try:
                millis = json.loads(body).get("timeoutMs")
            except (ValueError, AttributeError):
                millis = None
        return 10.0 if millis is None else int(millis) / 1000

    def _handle(self):
        body = self._read_body()
        self._record(body)
        scripted = self._scripted()
        if scripted is not None:
            time.sleep(scripted.get("delay_ms", 0) / 1000)
            if scripted.get("hold_for_timeout"):
                time.sleep(self._requested_wait(body))
            if "hold_until" in scripted:
                give_up = time.monotonic() + 60
                while not os.path.exists(scripted["hold_until"]) and time.monotonic() < give_up:
                    time.sleep(0.01)
            headers = [tuple(pair) for pair in scripted.get("headers", [])]
            payload = scripted.get("body", "").encode()
            if scripted.get("gzip"):
                payload = gzip.compress(payload)
                headers.append(("Content-Encoding", "gzip"))
            self._send(scripted.get("status", 200), payload, headers)
            return
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = url.path.strip("/").split("/")
        route, arg = parts[0], (parts[1] if len(parts) > 1 else "")
        if route == "echo":
            described = {
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body_length": len(body),
                "body_sha256": hashlib.sha256(body).hexdigest(),
            }
            if len(body) <= 4096:
                described["body"] = body.decode("utf-8", "replace")
            self._send(200, json.dumps(described).encode(), [("Content-Type", "application/json")])
        elif route == "status":
            size = query.get("size")
            payload = b"x" * int(size) if size is not None else b"status body"
            self._send(int(arg), payload)
        elif route == "bytes":
            payload = b"x" * int(arg)
            if query.get("chunked") == "1":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(payload), 1000):
                    chunk = payload[start:start + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
            else:
                self._send(200, payload)
        elif route == "trickle":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for _ in range(int(arg)):
                time.sleep(int(query.get("every", 100)) / 1000)
                self.wfile.write(b"1\r\nx\r\n")
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif route == "slow":
            time.sleep(int(arg) / 1000)
            self._send(200, b"slow")
        elif route == "gather":
            # Requests meet in groups of N in their order of arrival; the count only grows, so a
            # group once met stays met.
            cls, size = type(self), int(arg)
            with cls.gathering:
                group_end = (cls.gathered // size + 1) * size
                cls.gathered += 1
                cls.gathering.notify_all()
                cls.gathering.wait_for(lambda: cls.gave_up or cls.gathered >= group_end, 30)
                met = cls.gathered >= group_end and not cls.gave_up
                cls.gave_up = cls.gave_up or not met
            if met:
                self._send(200, b"x" * int(query.get("size", 0)))
            else:
                self._send(503, b"alone")
        elif route == "redirect":
            hops = int(arg)
            target = "/echo" if hops <= 1 else "/redirect/%d" % (hops - 1)
            self._send(302, b"moved", [("Location", target), ("X-Hop", str(hops))])
        else:
            self._send(404, b"no such route")

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None  # an ssl.SSLContext when the server speaks TLS

    def finish_request(self, request, client_address):
        # Runs on the connection's own thread: each TLS handshake happens there, so a client that
        # is slow to shake hands, or never does, holds up no other.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                request.close()
                return
        try:
            super().finish_request(request, client_address)
        finally:
            # The server shuts down the socket it accepted, which wrapping has emptied.
            if self.tls is not None:
                self.shutdown_request(request)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--routes")
    parser.add_argument("--requests")
    args = parser.parse_args()
    Handler.routes_path = args.routes
    Handler.requests_path = args.requests
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.cert, args.key)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
