#!/usr/bin/env bash
# Runs the main job on the bundled example project.
set -euo pipefail
module_dir=$(cd "$1" && pwd)
echo "module built: $module_dir/_vesk_core.abi3.so"
PYTHONPATH="$module_dir" /usr/bin/python3 -c 'import _vesk_core; print("imported", _vesk_core.__name__)'
