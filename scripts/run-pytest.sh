#!/usr/bin/env bash
# Runs the module's pytest suites with the interpreter named by PYTHON (the Makefile's, which CMake
# also hands to ctest), never whichever python3 comes first on PATH. Exit 5 (no tests collected)
# is not a failure.
set -uo pipefail
python=${PYTHON:?"PYTHON must name the interpreter (the Makefile sets it)"}
module_dir=$1
tests_dir=$2
shift 2
export PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1
"$python" -m pytest -q -p no:cacheprovider "$tests_dir" "$@"
rc=$?
if [ "$rc" -eq 5 ]; then exit 0; fi
exit "$rc"
