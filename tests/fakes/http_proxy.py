"""A local forward proxy for the tests of the HTTP client.

Listens on 127.0.0.1 at a free port and prints that port as its first line of output. Tunnels
CONNECT requests (https through the proxy) and forwards absolute-form requests (http through the
proxy). Appends one line per request to the file named by --log: "CONNECT host:port" or
"METHOD url". With --connect-to PORT, every CONNECT tunnel goes to 127.0.0.1:PORT whatever host and
port it names, so that a client may use a host name of its own while all traffic stays local.
Runs until it is terminated.
"""

import argparse
import http.client
import http.server
import select
import socket
import sys
import threading
import urllib.parse

log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    connect_to = None

    def log_message(self, *args):
        pass

    def _log(self, line):
        with log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    def do_CONNECT(self):
        self._log("CONNECT " + self.path)
        host, port = self.path.rsplit(":", 1)
        if self.connect_to is not None:
            host, port = "127.0.0.1", self.connect_to
        try:
            upstream = socket.create_connection((host, int(port)))
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def _forward(self):
        self._log(self.command + " " + self.path)
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-connection", "proxy-authorization")}
        upstream = http.client.HTTPConnection(url.hostname, url.port or 80)
        path = url.path + ("?" + url.query if url.query else "")
        upstream.request(self.command, path, body=body, headers=headers)
        answer = upstream.getresponse()
        payload = answer.read()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in ("transfer-encoding", "content-length", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)
        upstream.close()

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _forward


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--connect-to", type=int)
    args = parser.parse_args()
    Handler.log_path = args.log
    Handler.connect_to = args.connect_to
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
