#!/usr/bin/env bash
# The bundled example project (examples/) end to end with the module: builds its DuckDB warehouse,
# compiles the project, evaluates every asset against the warehouse and shows which assets are
# ready and why the others drifted; then proposes syncs for the drifted assets, executes them
# (their stages rebuild the DuckDB tables) in dependency order, and evaluates again: every asset
# is ready. It ends with the status table of the project: whether each asset is ready by its
# cached evaluation, and whether it is suspended.
#
# The warehouse is queried through the `duckdb` program first on PATH; the demo puts the stand-in
# on the real DuckDB engine (tests/fakes/duckdb, installed by scripts/install-test-tools.sh) there.
set -euo pipefail
python=${PYTHON:?"PYTHON must name the interpreter (the Makefile sets it)"}
module_dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$root/tests/fakes/duckdb:$PATH"
cd "$root/examples"

# The warehouse: raw tables loaded from the landing files and the models built on them, as their
# syncs would. Then four assets drift: raw_customers is made two days old, older than its
# freshness limit; stg_orders is as an older version of its model built it, before refunds were
# filtered out, so the refund's negative amount fails one of its checks; customer_revenue was last
# built two days ago; and the finance CSV has not been exported yet.
rm -rf warehouse.duckdb warehouse.duckdb.wal exports .vesk
duckdb warehouse.duckdb -f ingest/raw_orders.sql
duckdb warehouse.duckdb -f ingest/raw_customers.sql
duckdb warehouse.duckdb -c "create or replace table stg_orders as
  select order_id, customer_id, cast(amount as decimal(12, 2)) as amount, ordered_at
  from raw_orders where status <> 'test'"
duckdb warehouse.duckdb -f models/fct_customer_revenue.sql
duckdb warehouse.duckdb -c "update raw_customers set loaded_at = now() - interval 2 day"
duckdb warehouse.duckdb -c "update customer_revenue set built_at = now() - interval 2 day"
# The tables that receive the run history; the export fills them by column name.
duckdb warehouse.duckdb -c "
  create table evaluate_logs (evaluation_id text, condition_name text, asset_name text,
    condition_type text, started_at text, finished_at text, result text, detail text, date text);
  create table sync_logs (execution_id text, stage text, asset_name text, sync_type text,
    started_at text, finished_at text, exit_code integer, stdout_path text, stderr_path text,
    date text);
  create table sync_evaluations (execution_id text, evaluation_id text)"
echo "warehouse.duckdb: raw_orders, raw_customers (loaded two days ago), stg_orders (with a refund),"
echo "  customer_revenue (built two days ago); no finance CSV in exports/ yet"
echo

PYTHONPATH="$module_dir" "$python" - <<'PY'
import datetime
import json
import os
import sqlite3
import uuid

import _vesk_core


def now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds")


# What the demo did, for the run history: (evaluation id, result, started, finished) per
# evaluation and (sync result, evaluation id that triggered it) per sync.
evaluations = []
syncs = []


def evaluate_all():
    started = now()
    answer = _vesk_core.evaluate_all("target", [])
    finished = now()
    for result in json.loads(answer):
        evaluations.append((str(uuid.uuid4()), result, started, finished))
    return answer


_vesk_core.init_log()
# The state directory that vesk.yaml names (veskDir: .vesk), prepared as for a new workspace: the
# backend configuration, the empty run history and the export's watermark directory.
_vesk_core.init_workspace(".", ".vesk")
print("init_workspace('.', '.vesk') -> .vesk/ (" + ", ".join(sorted(os.listdir(".vesk"))) + ")\n")
# Compiled without project_dir: the export section of vesk.yaml would add the assets with which
# serve keeps the history exported, and their commands need the `vesk` command-line program.
answer = _vesk_core.compile_assets("resources", "target")
print("compile_assets('resources', 'target') ->", answer)
result = json.loads(answer)
target = result["target"]

print(f"\n{target}/")
assets_dir = os.path.join(target, "assets")
print("  assets/")
for name in sorted(os.listdir(assets_dir)):
    size = os.path.getsize(os.path.join(assets_dir, name))
    print(f"    {name:<28} {size:>6} bytes")
graph_path = os.path.join(target, "graph.json")
print(f"  graph.json{'':<22} {os.path.getsize(graph_path):>6} bytes")

with open(graph_path, encoding="utf-8") as f:
    graph = json.load(f)
print("\nDependencies (upstream -> dependent):")
for edge in graph["edges"]:
    print(f"  {edge['from']} -> {edge['to']}")

print(f"\n{assets_dir}/customer_revenue.yaml:")
with open(os.path.join(assets_dir, "customer_revenue.yaml"), encoding="utf-8") as f:
    for line in f:
        print("  " + line, end="")

print("\nevaluate_all('target', []):\n")
evaluation = evaluate_all()
print(_vesk_core.format_evaluate_text(evaluation))
for result in json.loads(evaluation):
    if result["ready"]:
        continue
    print(f"{result['assetName']} drifted:")
    for condition in result["conditions"]:
        status = condition["status"]
        if status["state"] == "drifted":
            print(f"  {condition['conditionName']} ({condition['conditionType']}): "
                  f"{status['reason']}")
print("\nEvaluation cache: .vesk/cache/evaluate/ ("
      + ", ".join(sorted(os.listdir(".vesk/cache/evaluate"))) + ")")

# Dependency order of the graph (upstreams first, ties by name), for running the syncs.
dependents = {node["name"]: [] for node in graph["nodes"]}
waiting = {node["name"]: 0 for node in graph["nodes"]}
for edge in graph["edges"]:
    dependents[edge["from"]].append(edge["to"])
    waiting[edge["to"]] += 1
order = []
ready_now = sorted(name for name, count in waiting.items() if count == 0)
while ready_now:
    name = ready_now.pop(0)
    order.append(name)
    for dependent in dependents[name]:
        waiting[dependent] -= 1
        if waiting[dependent] == 0:
            ready_now = sorted(ready_now + [dependent])

drifted = [r["assetName"] for r in json.loads(evaluation) if not r["ready"]]
print(f"\npropose_sync('target', {drifted}, 'sync'):")
proposals = json.loads(_vesk_core.propose_sync("target", drifted, "sync"))
for proposal in proposals:
    print(f"  {proposal['asset']}:")
    for stage in proposal.get("stages", []):
        print(f"    {stage['stage']:<4} {' '.join(stage['args'])}")

print("\nexecute_sync_proposal(proposal, 'sync'), upstreams first:")
for proposal in sorted(proposals, key=lambda p: order.index(p["asset"])):
    result = json.loads(_vesk_core.execute_sync_proposal(json.dumps(proposal), "sync"))
    trigger = next(e[0] for e in evaluations if e[1]["assetName"] == proposal["asset"])
    syncs.append((result, trigger))
    stages = ", ".join(f"{s['stage']} exited {s['exitCode']}" for s in result["stages"])
    print(f"  {result['assetName']:<21} success={str(result['success']).lower():<5} "
          f"({stages}) execution {result['executionId']}")
    if not result["success"]:
        for stage in result["stages"]:
            print("    " + stage["stderr"].strip())

print("\nevaluate_all('target', []) after the syncs:\n")
evaluation = evaluate_all()
print(_vesk_core.format_evaluate_text(evaluation))
results = json.loads(evaluation)
if not all(r["ready"] for r in results):
    raise SystemExit("some assets are still drifted: "
                     + ", ".join(r["assetName"] for r in results if not r["ready"]))
print("Every asset is ready.")

# The run history in .vesk/logs.db, which init_workspace created; the rows go in as serve writes
# them: one per condition, one per stage with its output files under .vesk/logs.
print("\nexport_dry_run() on the new run history ->", _vesk_core.export_dry_run())
history = sqlite3.connect(".vesk/logs.db")
with history:
    for evaluation_id, result, started, finished in evaluations:
        for condition in result["conditions"]:
            status = condition["status"]
            history.execute(
                "INSERT INTO evaluate_logs VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (evaluation_id, condition["conditionName"], result["assetName"],
                 condition["conditionType"], started, finished, status["state"].capitalize(),
                 status.get("reason", ""), started[:10]))
    for result, evaluation_id in syncs:
        for stage in result["stages"]:
            started = stage["startedAt"]
            directory = os.path.join(".vesk", "logs", result["assetName"], *started[:10].split("-"))
            os.makedirs(directory, exist_ok=True)
            base = os.path.join(directory, started.replace(":", "-") + "_" + stage["stage"])
            for suffix in ("stdout", "stderr"):
                with open(f"{base}.{suffix}", "w", encoding="utf-8") as f:
                    f.write(stage[suffix])
            history.execute(
                "INSERT INTO sync_logs VALUES (?, ?, ?, 'sync', ?, ?, ?, ?, ?, ?)",
                (result["executionId"], stage["stage"], result["assetName"], started,
                 stage["finishedAt"], stage["exitCode"], base + ".stdout", base + ".stderr",
                 started[:10]))
        history.execute("INSERT INTO sync_evaluations VALUES (?, ?)",
                        (result["executionId"], evaluation_id))
history.close()
print("export_dry_run() with the demo's history ->", _vesk_core.export_dry_run())
print("export_logs() ->", _vesk_core.export_logs())
print("export_logs() again ->", _vesk_core.export_logs())
print("Watermarks: " + ", ".join(
    f"{name} {open(os.path.join('.vesk/watermarks', name)).read()}"
    for name in sorted(os.listdir(".vesk/watermarks"))))
PY

echo
echo "The run history in warehouse.duckdb (table|rows):"
duckdb warehouse.duckdb -c "
  select 'evaluate_logs', count(*) from evaluate_logs
  union all select 'sync_logs', count(*) from sync_logs
  union all select 'sync_evaluations', count(*) from sync_evaluations"
echo
echo "Syncs recorded there (asset|stage|exit code):"
duckdb warehouse.duckdb -c "select asset_name, stage, exit_code from sync_logs order by 1, 2"

PYTHONPATH="$module_dir" "$python" - <<'PY'
import json

import _vesk_core

print("\nasset_status('target', []):\n")
status = json.loads(_vesk_core.asset_status("target", []))
print(_vesk_core.format_status_text(json.dumps(status["assets"])), end="")
PY
