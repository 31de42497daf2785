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
for the hop-by-hop headers), and the answer comes back with its status, headers and body. Runs
until it is terminated.
"""

import argparse
import http.client
import http.server
import sys
import threading

# Headers that describe one connection rather than the message; each side sets its own.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "te", "trailer",
              "transfer-encoding", "upgrade", "expect", "content-length"}
# Set on every answer by this server itself.
OWN_ANSWER_HEADERS = {"server", "date"}

upstream_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as headers and then body: with Nagle's algorithm the body would wait for
    # the client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True
    upstream_port = None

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

    def _forward(self):
        body = self._read_body()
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

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _forward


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
