"""What a query or statement left running owes its cancel, the same on every warehouse: a cancel
the service never answers ends within its bound, and Ctrl-C ends it at once."""

import time

import pytest

import _vesk_core as m
from vesk_project import asset, compile_project, sql


# Failing answers to a poll that come from something in front of the service, not from its account
# of the query: a gateway's time-out page, a proxy's own message. They say nothing of whether the
# query still runs, so it is cancelled.
GATEWAY_TIMEOUTS = [
    pytest.param({"status": 408, "headers": [["Content-Type", "text/html"]],
                  "body": "<html><head><title>408 Request Timeout</title></head><body>"
                          "<h1>Request Timeout</h1></body></html>"}, id="gateway_page_408"),
    pytest.param({"status": 408, "headers": [["Content-Type", "application/json"]],
                  "body": '{"message": "upstream request timeout"}'}, id="proxy_message_408"),
]


def _target(work, connection):
    return compile_project(work, connection,
                           asset("orders", [sql("a", "select true")], connection="warehouse"))


def check_an_unanswered_cancel_ends_within_its_bound(stand_in, work, connection, limit, cancel,
                                                     outcome):
    """Evaluates one condition on `connection`, whose time limit is `limit` seconds, against a
    service that holds every wait and never answers the cancel at `cancel`."""
    target = _target(work, connection)
    start = time.time()
    with pytest.raises(RuntimeError) as raised:
        m.evaluate_all(target, [], cache_dir="cache")
    took = time.time() - start
    # The result is the time limit's, whatever became of the cancel.
    assert raised.value.args == (outcome,)
    cancel_request = next(r for r in stand_in.take_requests() if r["path"] == cancel)
    # The limit, the last request's second of grace, the cancel's 5 seconds.
    assert took < limit + 1 + 5, took
    assert time.time() - cancel_request["received_at"] < 5 * 1.1


def check_ctrl_c_ends_a_cancel_under_way_at_once(stand_in, work, connection, cancel):
    """As above, with Ctrl-C once the cancel has reached the service."""
    target = _target(work, connection)
    with stand_in.interrupt_on_request("POST", cancel) as interrupter:
        with pytest.raises(KeyboardInterrupt):
            m.evaluate_all(target, [], cache_dir="cache")
        returned = time.time()
    # Within about a second, not at the cancel's end 5 seconds after its start.
    assert returned - interrupter.interrupted_at() < 2.5
