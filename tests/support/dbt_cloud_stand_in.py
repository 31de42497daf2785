"""A stand-in for the dbt Cloud REST interface, for pytest suites that call the module: the HTTPS
stand-in of https_stand_in.py for HOST, so a request to "https://HOST/..." reaches it."""

from https_stand_in import HttpsStandIn, make_certificate  # noqa: F401 (make_certificate: for tests)

HOST = "cloud.stand-in.test"


class DbtCloudStandIn(HttpsStandIn):
    host = HOST

    def __init__(self, directory):
        super().__init__(directory, [HOST], name="dbt-cloud")

    def credentials(self, account_id="12345", token="tok-secret", host=HOST):
        """The text of a credentials file for the stand-in."""
        return "account-id: %s\ntoken-value: %s\naccount-host: %s\n" % (account_id, token, host)
