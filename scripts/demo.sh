#!/usr/bin/env bash
# Compiles the bundled example project (examples/) with the module and shows the result: the
# answer of compile_assets and the compiled target directory it wrote.
set -euo pipefail
module_dir=$(cd "$1" && pwd)
cd "$(dirname "$0")/../examples"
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
PY
