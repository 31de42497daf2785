#!/usr/bin/env bash
# Installs the stand-in programs the tests and the demo use (npm packages pinned by their lock
# files). Quick when they are already installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root"/tests/fakes/*/; do
  if [ -f "$dir/package-lock.json" ] && [ ! -d "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
