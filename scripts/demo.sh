#!/usr/bin/env bash
# The bundled example project (examples/) end to end with the module: builds its DuckDB warehouse,
# compiles the project, then evaluates every asset against the warehouse and shows which assets
# are ready and why the others drifted.
#
# The warehouse is queried through the `duckdb` program first on PATH; the demo puts the stand-in
# on the real DuckDB engine (tests/fakes/duckdb, installed by scripts/install-test-tools.sh) there.
set -euo pipefail
module_dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$root/tests/fakes/duckdb:$PATH"
cd "$root/examples"

# The warehouse: raw tables loaded from the landing files and the two models built on them, as
# their syncs would. raw_customers is then made two days old, older than its freshness limit, and
# the refund in the landing orders (a negative amount) fails a check of stg_orders.
rm -rf warehouse.duckdb warehouse.duckdb.wal exports
for sql in ingest/raw_orders.sql ingest/raw_customers.sql models/stg_orders.sql \
           models/fct_customer_revenue.sql; do
  duckdb warehouse.duckdb "$(cat "$sql")"
done
duckdb warehouse.duckdb "update raw_customers set loaded_at = now() - interval 2 day"
echo "warehouse.duckdb: raw_orders, raw_customers (loaded two days ago), stg_orders, customer_revenue"
echo

PYTHONPATH="$module_dir" /usr/bin/python3 - <<'PY'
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
PY
