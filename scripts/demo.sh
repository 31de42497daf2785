#!/usr/bin/env bash
# The bundled example project (examples/) end to end with the module: builds its DuckDB warehouse
# with four assets drifted, then runs serve over the project for a few seconds: it evaluates every
# asset, syncs the drifted ones (their stages rebuild the DuckDB tables) upstreams first, and is
# stopped with SIGINT once every asset is ready; its final export sends the run history to the
# warehouse. It ends with what serve recorded and the status table of the project.
#
# The warehouse is queried through the `duckdb` program first on PATH; the demo puts the stand-in
# on the real DuckDB engine (tests/fakes/duckdb, installed by scripts/install-test-tools.sh) there,
# and bin/vesk, the program that the export's assets run, beside it.
set -euo pipefail
python=${PYTHON:?"PYTHON must name the interpreter (the Makefile sets it)"}
module_dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$root/bin:$root/tests/fakes/duckdb:$PATH"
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
import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import threading

import _vesk_core

# The state directory that vesk.yaml names (veskDir: .vesk), prepared as for a new workspace.
_vesk_core.init_workspace(".", ".vesk")
print("init_workspace('.', '.vesk') -> .vesk/ (" + ", ".join(sorted(os.listdir(".vesk"))) + ")")
# The project's own assets. serve also compiles the assets that the export section of vesk.yaml
# adds, and is told to run only these: it stops once they are ready, and its final export sends
# the run history.
_vesk_core.compile_assets("resources", "target")
with open("target/graph.json", encoding="utf-8") as f:
    names = sorted(node["name"] for node in json.load(f)["nodes"])
print("assets:", ", ".join(names))

# serve runs until Ctrl-C, so it runs in a child interpreter, which gets SIGINT once every asset
# has been evaluated ready (or after a minute at most).
code = ("import _vesk_core as m\nm.set_log_level('info')\n"
        f"print('serve returned', m.serve('resources', 'target', {names!r}))\n")
print(f"\nserve('resources', 'target', {names!r}), its log:\n")
child = subprocess.Popen([sys.executable, "-c", code], stderr=subprocess.PIPE, text=True,
                         env={**os.environ, "NO_COLOR": "1"})
stop = threading.Timer(60, lambda: child.send_signal(signal.SIGINT))
stop.start()
ready = {}
for line in child.stderr:
    print("  " + line, end="")
    found = re.search(r" evaluated asset=(\S+) ready=(true|false)$", line)
    if found:
        ready[found.group(1)] = found.group(2) == "true"
        if all(ready.get(name) for name in names) and stop.is_alive():
            stop.cancel()
            child.send_signal(signal.SIGINT)
stop.cancel()
if child.wait() != 0:
    raise SystemExit("serve failed")

history = sqlite3.connect(".vesk/logs.db")
print("\nWhat serve did, from .vesk/logs.db:")
for asset, evaluations, ready_count in history.execute(
        "SELECT asset_name, COUNT(DISTINCT evaluation_id), "
        "COUNT(DISTINCT CASE WHEN result = 'Ready' THEN evaluation_id END) "
        "FROM evaluate_logs GROUP BY asset_name ORDER BY asset_name"):
    print(f"  {asset:<21} {evaluations} evaluation(s), {ready_count} with ready conditions")
for asset, stage, code, out in history.execute(
        "SELECT asset_name, stage, exit_code, stdout_path FROM sync_logs ORDER BY rowid"):
    print(f"  {asset:<21} sync stage {stage} exited {code}, output in {out}")
history.close()
print("Readiness stored at shutdown: " + ", ".join(
    f"{name[:-5]}={open(os.path.join('.vesk/readiness', name)).read().strip()}"
    for name in sorted(os.listdir(".vesk/readiness"))))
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
