"""Text tables of evaluate, status, listing and inspection answers, through the module."""
import json

import pytest

import _vesk_core as m


def record(execution_id, comparisons=(), jobs=()):
    return {"schema_version": 2, "execution_id": execution_id, "asset_name": "orders",
            "finished_at": "2025-01-02T03:04:05.678+00:00",
            "comparisons": list(comparisons), "jobs": list(jobs)}


TABLES = [
    pytest.param(m.format_evaluate_text, [], "ASSET  READY\n", id="evaluate_empty"),
    pytest.param(
        m.format_evaluate_text,
        [{"assetName": "a", "ready": True, "conditions": []},
         {"assetName": "orders_daily", "ready": False,
          "conditions": [{"conditionName": "fresh", "conditionType": "SQL",
                          "status": {"state": "drifted", "reason": "late"}}]}],
        "ASSET         READY\n"
        "a             true \n"
        "orders_daily  false\n",
        id="evaluate_rows"),
    # "ü" and "日" take 2 and 3 bytes: the column counts 9 bytes, each line is filled to 9 characters.
    pytest.param(
        m.format_evaluate_text,
        [{"assetName": "büro_日", "ready": True}, {"assetName": "x"}, 7],
        "ASSET      READY\n"
        "büro_日     true \n"
        "x          null \n"
        "null       null \n",
        id="evaluate_multi_byte_and_null_cells"),
    pytest.param(
        m.format_status_text,
        [{"asset": "a", "evaluation": {"assetName": "a", "ready": True, "conditions": []}},
         {"asset": "b", "suspended": {"asset_name": "b", "reason": "", "suspended_at": "t"}},
         {"asset": "c", "suspended": {"asset_name": "c", "execution_id": "e1",
                                      "reason": "3 failures", "suspended_at": "t"}}],
        "ASSET  READY  SUSPENDED                                                       \n"
        "a      true   null                                                            \n"
        "b      null   asset_name=b, reason, suspended_at=t                            \n"
        "c      null   asset_name=c, execution_id=e1, reason=3 failures, suspended_at=t\n",
        id="status_nested_values"),
    pytest.param(
        m.format_ls_text,
        {"assets": [{"name": "orders", "labels": {"team": "", "tier": "gold"},
                     "upstreams": ["raw"], "autoSync": True, "onDrift": []},
                    {"name": "raw", "autoSync": False, "onDrift": []}],
         "connections": [],
         "conditions": [{"name": "fresh", "conditionNames": []}],
         "syncs": [{"name": "rebuild"}]},
        "Assets\n"
        "NAME    LABELS           UPSTREAMS  AUTO SYNC\n"
        "orders  team, tier=gold  raw        true     \n"
        "raw     null             null       false    \n"
        "\n"
        "Conditions\n"
        "NAME   CONDITIONS\n"
        "fresh            \n"
        "\n"
        "Syncs\n"
        "NAME   \n"
        "rebuild\n",
        id="ls_sections"),
    pytest.param(m.format_ls_text,
                 {"assets": [], "connections": [], "conditions": [], "syncs": []}, "",
                 id="ls_no_rows"),
    pytest.param(m.format_inspect_text, [], "No inspections found.", id="inspect_empty"),
    pytest.param(
        m.format_inspect_text,
        [record("e2",
                comparisons=[
                    {"type": "table row count", "name": "orders", "before": None, "after": 12},
                    {"type": "state", "name": "ü", "before": {"state": "drifted", "reason": "late"},
                     "after": {"state": "ready"}},
                    {"type": "raw", "name": "n", "before": {"b": 1, "a": [True]}, "after": [1, "x"]}],
                jobs=[{"job_id": "job_1", "statement_type": "MERGE", "details": {"bytes": 3}},
                      {"job_id": "job_2", "statement_type": None, "details": {}}]),
         record("e1")],
        "=== orders  execution_id: e2 ===\n"
        "\n"
        "  Type             Name    Before              After    \n"
        "  table row count  orders  -                   12       \n"
        "  state            ü       drifted (late)      ready    \n"
        "  raw              n       {\"a\":[true],\"b\":1}  [1,\"x\"]  \n"
        "\n"
        "Sync executed\n"
        "  job_1  MERGE\n"
        "  job_2  \n"
        "\n"
        "=== orders  execution_id: e1 ===\n"
        "\n",
        id="inspect_records"),
]


@pytest.mark.parametrize("function, value, text", TABLES)
def test_tables(function, value, text):
    assert function(json.dumps(value, ensure_ascii=False)) == text


ERRORS = [
    pytest.param(m.format_evaluate_text, "{\"a\": tru}",
                 "invalid JSON: syntax error while parsing value - invalid literal "
                 "at line 1 column 10", id="evaluate_not_json"),
    # Each says which array it takes: for status, not the whole answer but its "assets".
    pytest.param(m.format_status_text, '{"assets": []}',
                 'expected JSON array of assets (the "assets" of asset_status\'s answer)',
                 id="status_whole_answer"),
    pytest.param(m.format_evaluate_text, '{"assetName": "a", "ready": true}',
                 "expected JSON array of results (evaluate_all's answer)",
                 id="evaluate_one_result"),
    pytest.param(m.format_ls_text, "",
                 "invalid JSON: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal at line 1 column 1", id="ls_empty_text"),
    pytest.param(m.format_inspect_text, "{}",
                 "invalid type: map, expected a sequence at line 1 column 1",
                 id="inspect_not_a_list"),
    pytest.param(m.format_inspect_text, json.dumps([{"schema_version": 2}]),
                 "missing field `execution_id` at line 1 column 22", id="inspect_missing_field"),
    pytest.param(m.format_inspect_text, '[[2, "e"]]',
                 "invalid length 2, expected struct SyncInspection with 6 elements "
                 "at line 1 column 9", id="inspect_short_array"),
]


@pytest.mark.parametrize("function, text, message", ERRORS)
def test_errors_are_runtime_errors_with_the_text(function, text, message):
    with pytest.raises(RuntimeError) as raised:
        function(text)
    assert type(raised.value) is RuntimeError
    assert raised.value.args == (message,)
