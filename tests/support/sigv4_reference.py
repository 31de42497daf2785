"""Signs requests with botocore's S3 signer at a fixed time, as the reference for our own.

Reads a JSON array of requests from the file named by its argument, each {"method", "url",
"headers": [[name, value], ...], "params": [[name, value], ...], "body", "region", "time"
("YYYYMMDDTHHMMSSZ"), "key_id", "secret", "token" (or null)}, and prints one JSON array: per
request the headers the signer added, {"Authorization": ..., "X-Amz-Date": ..., ...}."""
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class FrozenDatetime(datetime.datetime):
    frozen = None

    @classmethod
    def utcnow(cls):
        return cls.frozen

    @classmethod
    def now(cls, tz=None):
        return cls.frozen if tz is None else cls.frozen.replace(tzinfo=tz)


def sign(described):
    FrozenDatetime.frozen = datetime.datetime.strptime(described["time"], "%Y%m%dT%H%M%SZ")
    botocore.auth.datetime.datetime = FrozenDatetime
    request = AWSRequest(method=described["method"], url=described["url"],
                         headers=dict(described["headers"]),
                         data=described["body"].encode("utf-8"),
                         params=dict(described["params"]))
    credentials = Credentials(described["key_id"], described["secret"], described["token"])
    botocore.auth.S3SigV4Auth(credentials, "s3", described["region"]).add_auth(request)
    names = ["Authorization", "X-Amz-Date", "X-Amz-Content-SHA256", "X-Amz-Security-Token"]
    return {name: request.headers[name] for name in names if name in request.headers}


def main():
    with open(sys.argv[1], encoding="utf-8") as listed:
        json.dump([sign(described) for described in json.load(listed)], sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
