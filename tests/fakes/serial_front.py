"""A front that hands an HTTP server one request at a time, for stand-ins that are not safe to
call concurrently.

moto_server answers each request on a thread of its own and tests a conditional write or delete
("If-None-Match: *", "If-Match") apart from carrying it out, so two creators of one key may both
succeed, a conditional delete may remove an object written after its check, and a read may meet
an object that a concurrent write has just discarded (a 500). The real service decides each of
these atomically. Forwarding one request at a time and reading each answer whole before the next
request goes out gives the stand-in the same guarantees.

Listens on 127.0.0.1 at a free port and prints that port as its first line of output. Every
request is sent to 127.0.0.1:--upstream with its method, path, headers and body unchanged (but
for the hop-by-hop headers), and the answer comes back with its status, headers and body.

A test may also have chosen requests answered with a server error, as a bucket in a bad moment
would: POST /_stand_in/lost-answers with a JSON list of rules {"method", "name", "carry_out",
"answer"} replaces the rules, GET /_stand_in/lost-answers answers those not used yet. Only the
first rule is watched for: the next request of its method for the object of its name (the path
after the bucket, path-style) is forwarded when "carry_out" is true, or not at all when it is
false, and its answer is then the S3 error document of the status "answer" (503: "SlowDown"),
or, when "answer" is {"status": S, "body": B}, status S with the text B and no other header of
the service (no ETag), as a proxy or a faulty front could answer. The rule is then used up and
the next one is watched for. Runs until it is terminated.
"""

import argparse
import http.client
import http.server
import json
import sys
import threading
import urllib.parse

# Headers that describe one connection rather than the message; each side sets its own.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "te", "trailer",
              "transfer-encoding", "upgrade", "expect", "content-length"}
# Set on every answer by this server itself.
OWN_ANSWER_HEADERS = {"server", "date"}

upstream_lock = threading.Lock()
# The S3 error code of each status the rules may answer with.
ERROR_CODES = {500: "InternalError", 503: "SlowDown"}
ERROR_MESSAGES = {500: "We encountered an internal error. Please try again.",
                  503: "Please reduce your request rate."}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as headers and then body: with Nagle's algorithm the body would wait for
    # the client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True
    upstream_port = None
    lost_answers = []  # the rules not used yet, guarded by lost_lock
    lost_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        body = self._read_body()
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_stand_in/lost-answers":
            with self.lost_lock:
                if self.command == "POST":
                    Handler.lost_answers = json.loads(body)
                answer = json.dumps(Handler.lost_answers).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            return
        rule = self._lost_answer_rule(path)
        if rule is None:
            return self._forward(body)
        if rule.get("carry_out"):
            self._upstream(body)
        if isinstance(rule["answer"], dict):
            status = rule["answer"]["status"]
            payload = rule["answer"].get("body", "").encode()
            content_type = "application/octet-stream"
        else:
            status = int(rule["answer"])
            payload = (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>"
                       f"{ERROR_CODES[status]}</Code><Message>{ERROR_MESSAGES[status]}</Message>"
                       f"</Error>").encode()
            content_type = "application/xml"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def _lost_answer_rule(self, path):
        """The first rule, used up, when this request is the one it watches for."""
        parts = urllib.parse.unquote(path).split("/", 2)
        if len(parts) < 3:
            return None
        with self.lost_lock:
            if not self.lost_answers:
                return None
            rule = self.lost_answers[0]
            if rule["method"] != self.command or rule["name"] != parts[2]:
                return None
            Handler.lost_answers = self.lost_answers[1:]
            return rule

    def _upstream(self, body):
        """Sends the request upstream; answers (answer, payload)."""
        with upstream_lock:
            upstream = http.client.HTTPConnection("127.0.0.1", self.upstream_port, timeout=120)
            try:
                upstream.putrequest(self.command, self.path, skip_host=True,
                                    skip_accept_encoding=True)
                for name, value in self.headers.items():
                    if name.lower() not in HOP_BY_HOP:
                        upstream.putheader(name, value)
                if body or self.command in ("PUT", "POST"):
                    upstream.putheader("Content-Length", str(len(body)))
                upstream.endheaders(body)
                answer = upstream.getresponse()
                payload = answer.read()
            finally:
                upstream.close()
        return answer, payload

    def _forward(self, body):
        answer, payload = self._upstream(body)
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            lower = name.lower()
            if lower in OWN_ANSWER_HEADERS:
                continue
            # A HEAD answer names the length of the body a GET would carry.
            if lower not in HOP_BY_HOP or (self.command == "HEAD" and lower == "content-length"):
                self.send_header(name, value)
        if self.command != "HEAD" and answer.status not in (204, 304):
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", type=int, required=True)
    args = parser.parse_args()
    Handler.upstream_port = args.upstream
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
