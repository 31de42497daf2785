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
echo "warehouse.duckdb: raw_orders, raw_customers (loaded two days ago), stg_orders (with a refund),"
echo "  customer_revenue (built two days ago); no finance CSV in exports/ yet"
echo

PYTHONPATH="$module_dir" "$python" - <<'PY'
import json
import os

import _vesk_core

_vesk_core.init_log()
answer = _vesk_core.compile_assets("resources", "target", project_dir=".")
print("compile_assets('resources', 'target', project_dir='.') ->", answer)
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
evaluation = _vesk_core.evaluate_all("target", [])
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
    stages = ", ".join(f"{s['stage']} exited {s['exitCode']}" for s in result["stages"])
    print(f"  {result['assetName']:<21} success={str(result['success']).lower():<5} "
          f"({stages}) execution {result['executionId']}")
    if not result["success"]:
        for stage in result["stages"]:
            print("    " + stage["stderr"].strip())

print("\nevaluate_all('target', []) after the syncs:\n")
evaluation = _vesk_core.evaluate_all("target", [])
print(_vesk_core.format_evaluate_text(evaluation))
results = json.loads(evaluation)
if not all(r["ready"] for r in results):
    raise SystemExit("some assets are still drifted: "
                     + ", ".join(r["assetName"] for r in results if not r["ready"]))
print("Every asset is ready.")

print("\nasset_status('target', []):\n")
status = json.loads(_vesk_core.asset_status("target", []))
print(_vesk_core.format_status_text(json.dumps(status["assets"])), end="")
PY
