#!/usr/bin/env bash
# Runs every benchmark program of a Release build, one after another (never in parallel: they
# compare against floors measured in the same run).
set -euo pipefail
build_dir=$1
shopt -s nullglob
for bench in "$build_dir"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done
