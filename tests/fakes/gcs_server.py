"""A stand-in for the GCS JSON API, for the tests of the object store.

Listens on 127.0.0.1 at a free port over plain HTTP and prints that port as its first line of
output; clients reach it as an emulator (STORAGE_EMULATOR_HOST). It keeps objects in memory, in
the buckets named with --bucket (repeatable); every other bucket does not exist. Answers as the
JSON API does:
  POST   /upload/storage/v1/b/B/o?uploadType=media&name=N[&ifGenerationMatch=G]
  GET    /storage/v1/b/B/o/N[?alt=media]      metadata, or the bytes with "x-goog-generation"
  DELETE /storage/v1/b/B/o/N[?ifGenerationMatch=G]
  GET    /storage/v1/b/B/o?prefix=&delimiter=&maxResults=&pageToken=
  GET    /storage/v1/b/B
Object names travel percent-encoded in the path. Generations grow with every write. Errors are
{"error": {"code": ..., "message": ..., "errors": [...]}}. Each request is served whole under one
lock, so conditional writes and deletes are atomic as in the real service.
With --token T every storage request must carry "Authorization: Bearer T" (else 401). With
--metadata-token T it also answers GET /computeMetadata/v1/instance/service-accounts/default/token
(with "Metadata-Flavor: Google") as a metadata server does, with that token. With --requests FILE,
one JSON line per request is appended to FILE: {"method", "path", "headers"}.

A test may also have answers lost, as a network that drops them or a service that fails after
acting would: POST /_stand_in/lost-answers with a JSON list of rules {"method", "name",
"carry_out", "answer"} replaces the rules, GET /_stand_in/lost-answers answers those not used yet.
Only the first rule is watched for: the next request of its method for the object of its name
(an upload names it in its query) is carried out when "carry_out" is true, or, when it is a number,
that many seconds after its answer was lost, as a request that a network held past the client's
giving up would be (a line {"method", "path", "late": true} then goes to the requests file), and
what comes back is its "answer": "none" closes the connection without a byte (a client may send
the request again on a fresh connection, as libcurl does when a reused one dies so), "cut" sends
the head of an answer and the first bytes of its body, then closes the connection (a reset in
mid-answer, which no client sends again), "silent" closes it without a byte only after 20 seconds
(past the client's stall limit: a request held in the network), 503 is the service's error
document of that status, and {"status": S, "body": B} answers status S with the text B, as a
proxy or a faulty front could (a 200 whose body is not the object's resource, say). The rule is
then used up and the next one is watched for.
Runs until it is terminated.
"""

import argparse
import http.server
import io
import json
import sys
import threading
import time
import urllib.parse


class Store:
    def __init__(self, buckets):
        self.lock = threading.Lock()
        self.buckets = {name: {} for name in buckets}  # bucket -> name -> object
        self.generation = 1000


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    store = None
    token = None
    metadata_token = None
    requests_path = None
    requests_lock = threading.Lock()
    lost_answers = []  # the rules not used yet, guarded by lost_lock
    lost_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status, value):
        self._send(status, json.dumps(value).encode(), [("Content-Type", "application/json")])

    def _error(self, status, message, reason):
        self._json(status, {"error": {"code": status, "message": message,
                                      "errors": [{"message": message, "domain": "global",
                                                  "reason": reason}]}})

    def _record(self):
        if self.requests_path is None:
            return
        line = json.dumps({"method": self.command, "path": self.path,
                           "headers": [[name, value] for name, value in self.headers.items()]})
        with self.requests_lock, open(self.requests_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    def _resource(self, bucket, name, entry):
        return {"kind": "storage#object", "id": f"{bucket}/{name}/{entry['generation']}",
                "name": name, "bucket": bucket, "generation": str(entry["generation"]),
                "metageneration": "1", "contentType": entry["content_type"],
                "size": str(len(entry["data"]))}

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self._record()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        parts = url.path.split("/")
        if url.path == "/_stand_in/lost-answers":
            return self._lost_answers_rules(body)
        rule = self._lost_answer_rule(url, query, parts)
        if rule is None:
            return self._answer(body, url, query, parts)
        carry_out = rule.get("carry_out")
        if carry_out is True:
            self._carry_out(body, url, query, parts)
        elif not isinstance(carry_out, bool) and isinstance(carry_out, (int, float)):
            threading.Timer(carry_out, self._carry_out_late, (body, url, query, parts)).start()
        if isinstance(rule["answer"], dict):
            return self._send(rule["answer"]["status"], rule["answer"].get("body", "").encode(),
                              [("Content-Type", "application/json")])
        if rule["answer"] == 503:
            return self._error(503, "We encountered an internal error. Please try again.",
                               "backendError")
        if rule["answer"] == "silent":
            # Nothing comes back until well after the client's stall limit.
            time.sleep(20)
        if rule["answer"] == "cut":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: 1000\r\n\r\n{\"kind\": ")
            self.wfile.flush()
        self.close_connection = True

    def _carry_out(self, body, url, query, parts):
        """Carries the request out; its answer goes nowhere."""
        answer, self.wfile = self.wfile, io.BytesIO()
        try:
            self._answer(body, url, query, parts)
        finally:
            self.wfile = answer

    def _carry_out_late(self, body, url, query, parts):
        self.wfile = io.BytesIO()  # the connection is gone by now
        self._answer(body, url, query, parts)
        if self.requests_path is not None:
            line = json.dumps({"method": self.command, "path": self.path, "late": True})
            with self.requests_lock, open(self.requests_path, "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def _lost_answers_rules(self, body):
        with self.lost_lock:
            if self.command == "POST":
                Handler.lost_answers = json.loads(body)
            self._json(200, Handler.lost_answers)

    def _lost_answer_rule(self, url, query, parts):
        """The first rule, used up, when this request is the one it watches for."""
        if parts[1:2] == ["upload"]:
            name = query.get("name")
        elif len(parts) == 7 and parts[5] == "o":
            name = urllib.parse.unquote(parts[6])
        else:
            return None
        with self.lost_lock:
            if not self.lost_answers:
                return None
            rule = self.lost_answers[0]
            if rule["method"] != self.command or rule["name"] != name:
                return None
            Handler.lost_answers = self.lost_answers[1:]
            return rule

    def _answer(self, body, url, query, parts):
        if url.path == "/computeMetadata/v1/instance/service-accounts/default/token":
            return self._metadata_token()
        if self.token is not None and self.headers.get("Authorization") != "Bearer " + self.token:
            return self._error(401, "Anonymous caller does not have storage access to the "
                                    "Google Cloud Storage bucket.", "required")
        with self.store.lock:
            if parts[1:5] == ["upload", "storage", "v1", "b"] and len(parts) == 7 \
                    and parts[6] == "o" and self.command == "POST":
                return self._upload(urllib.parse.unquote(parts[5]), query, body)
            if parts[1:4] == ["storage", "v1", "b"] and len(parts) >= 5:
                bucket = urllib.parse.unquote(parts[4])
                if len(parts) == 5 and self.command == "GET":
                    return self._bucket(bucket)
                if len(parts) == 6 and parts[5] == "o" and self.command == "GET":
                    return self._list(bucket, query)
                if len(parts) == 7 and parts[5] == "o":
                    return self._object(bucket, urllib.parse.unquote(parts[6]), query)
        self._error(404, "Not Found", "notFound")

    def _metadata_token(self):
        if self.metadata_token is None or self.headers.get("Metadata-Flavor") != "Google":
            return self._send(403, b"Missing Metadata-Flavor:Google header.")
        self._json(200, {"access_token": self.metadata_token, "expires_in": 3599,
                         "token_type": "Bearer"})

    def _no_bucket(self):
        self._error(404, "The specified bucket does not exist.", "notFound")

    def _precondition_failed(self):
        self._error(412, "At least one of the pre-conditions you specified did not hold.",
                    "conditionNotMet")

    def _bucket(self, bucket):
        if bucket not in self.store.buckets:
            return self._no_bucket()
        self._json(200, {"kind": "storage#bucket", "id": bucket, "name": bucket})

    def _upload(self, bucket, query, body):
        objects = self.store.buckets.get(bucket)
        if objects is None:
            return self._no_bucket()
        if query.get("uploadType") != "media" or not query.get("name"):
            return self._error(400, "Upload requests must include an uploadType and a name.",
                               "invalid")
        name = query["name"]
        if "ifGenerationMatch" in query:
            current = objects.get(name)
            wanted = int(query["ifGenerationMatch"])
            if (current["generation"] if current else 0) != wanted:
                return self._precondition_failed()
        self.store.generation += 1
        entry = {"data": body, "generation": self.store.generation,
                 "content_type": self.headers.get("Content-Type") or "application/octet-stream"}
        objects[name] = entry
        self._json(200, self._resource(bucket, name, entry))

    def _object(self, bucket, name, query):
        objects = self.store.buckets.get(bucket)
        if objects is None:
            return self._no_bucket()
        entry = objects.get(name)
        if entry is None:
            return self._error(404, f"No such object: {bucket}/{name}", "notFound")
        if "ifGenerationMatch" in query and int(query["ifGenerationMatch"]) != entry["generation"]:
            return self._precondition_failed()
        if self.command == "DELETE":
            del objects[name]
            return self._send(204)
        if self.command != "GET":
            return self._error(405, "Method not allowed", "invalid")
        if query.get("alt") == "media":
            return self._send(200, entry["data"], [
                ("Content-Type", entry["content_type"]),
                ("x-goog-generation", str(entry["generation"])),
                ("x-goog-metageneration", "1")])
        self._json(200, self._resource(bucket, name, entry))

    def _list(self, bucket, query):
        objects = self.store.buckets.get(bucket)
        if objects is None:
            return self._no_bucket()
        prefix = query.get("prefix", "")
        delimiter = query.get("delimiter", "")
        page_size = min(int(query.get("maxResults") or 1000), 1000)
        after = query.get("pageToken", "")
        entries = []  # (sort key, item name or None, prefix or None)
        seen_prefixes = set()
        for name in sorted(objects):
            if not name.startswith(prefix):
                continue
            rest = name[len(prefix):]
            if delimiter and delimiter in rest:
                folded = prefix + rest[:rest.index(delimiter) + len(delimiter)]
                if folded not in seen_prefixes:
                    seen_prefixes.add(folded)
                    entries.append((folded, None, folded))
            else:
                entries.append((name, name, None))
        entries = [entry for entry in entries if entry[0] > after]
        page, rest = entries[:page_size], entries[page_size:]
        answer = {"kind": "storage#objects"}
        items = [self._resource(bucket, name, objects[name]) for _, name, _ in page if name]
        prefixes = [folded for _, _, folded in page if folded]
        if items:
            answer["items"] = items
        if prefixes:
            answer["prefixes"] = prefixes
        if rest:
            answer["nextPageToken"] = page[-1][0]
        self._json(200, answer)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--token")
    parser.add_argument("--metadata-token")
    parser.add_argument("--requests")
    args = parser.parse_args()
    Handler.store = Store(args.bucket)
    Handler.token = args.token
    Handler.metadata_token = args.metadata_token
    Handler.requests_path = args.requests
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
