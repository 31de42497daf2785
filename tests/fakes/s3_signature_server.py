"""An S3 endpoint that checks each request's signature the way the service does: from what it
received, with botocore's S3 signer as the reference.

Listens on 127.0.0.1 at a free port (plain HTTP, path-style) and prints that port as its first
line. For every request it rebuilds the request from the raw path and query as they arrived, the
headers that the Authorization header names as signed and the body, signs it with botocore at the
time of its X-Amz-Date with the keys given on the command line, and compares the two
Authorization values. A request whose signature matches gets 200 with an ETag, a GET the body
last put at the same raw path (a listing, with a query, an empty result); one that does not gets
403 "SignatureDoesNotMatch". Each request is appended to the --requests file as one JSON line:
{"method", "path" (raw, query included), "match": bool, "ours", "reference"}. Runs until it is
terminated.
"""

import argparse
import datetime
import http.server
import json
import os
import sys
import threading

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

# The frozen clock of the reference signer that the unit tests compare our signatures with.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sigv4_reference import FrozenDatetime  # noqa: E402

botocore.auth.datetime.datetime = FrozenDatetime
SIGNING = threading.Lock()  # the frozen clock is one for the process

EMPTY_LISTING = (b'<?xml version="1.0" encoding="UTF-8"?>'
                 b'<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>')


def reference_authorization(method, path, headers, body, region, credentials):
    authorization = headers.get("Authorization", "")
    signed = authorization.split("SignedHeaders=")[1].split(",")[0].split(";") \
        if "SignedHeaders=" in authorization else []
    kept = {name: value for name, value in headers.items() if name.lower() in signed}
    with SIGNING:
        FrozenDatetime.frozen = datetime.datetime.strptime(headers.get("X-Amz-Date", ""),
                                                           "%Y%m%dT%H%M%SZ")
        request = AWSRequest(method=method, url="http://" + headers.get("Host", "") + path,
                             headers=kept, data=body)
        # botocore adds these itself.
        for name in ("X-Amz-Date", "X-Amz-Content-SHA256", "X-Amz-Security-Token"):
            if name in request.headers:
                del request.headers[name]
        token = headers.get("X-Amz-Security-Token")
        botocore.auth.S3SigV4Auth(Credentials(credentials[0], credentials[1], token), "s3",
                                  region).add_auth(request)
        return request.headers["Authorization"]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    region = None
    credentials = None
    requests_path = None
    lock = threading.Lock()
    objects = {}

    def log_message(self, *args):
        pass

    def _answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = {name: value for name, value in self.headers.items()}
        ours = headers.get("Authorization", "")
        reference = reference_authorization(self.command, self.path, headers, body, self.region,
                                            self.credentials)
        match = ours == reference
        with self.lock:
            with open(self.requests_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": self.command, "path": self.path, "match": match,
                                      "ours": ours, "reference": reference}) + "\n")
            if not match:
                self._answer(403, b"<Error><Code>SignatureDoesNotMatch</Code>"
                                  b"<Message>The request signature we calculated does not match"
                                  b"</Message></Error>")
            elif self.command == "PUT":
                self.objects[self.path] = body
                self._answer(200, headers=[("ETag", '"e"')])
            elif "?" in self.path:
                self._answer(200, EMPTY_LISTING)
            elif self.path in self.objects:
                self._answer(200, self.objects[self.path], [("ETag", '"e"')])
            else:
                self._answer(404, b"<Error><Code>NoSuchKey</Code><Message>none</Message></Error>")

    do_GET = do_HEAD = do_PUT = do_DELETE = _handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--region", required=True)
    parser.add_argument("--key-id", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--requests", required=True)
    args = parser.parse_args()
    Handler.region = args.region
    Handler.credentials = (args.key_id, args.secret)
    Handler.requests_path = args.requests
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
