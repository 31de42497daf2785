#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and sanitizers in build/fuzz and runs each for the
# given number of seconds (default 300). A crash, a leak or a sanitizer report fails the run; the
# input that caused it is left in build/fuzz/artifacts/. New inputs found go to build/fuzz/corpus/,
# the committed seeds in tests/fuzz/corpus/ are only read.
set -euo pipefail
python=${PYTHON:?"PYTHON must name the interpreter (the Makefile sets it)"}
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build_dir="$root/build/fuzz"
clang_cxx=clang++-19
clang_c=clang-19

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$clang_c" -DCMAKE_CXX_COMPILER="$clang_cxx" \
  -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_FUZZ=ON -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build "$build_dir" --target yaml_reader_fuzz -j "${JOBS:-4}"

for target in yaml_reader; do
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzzing $target for ${seconds}s"
  "$build_dir/tests/fuzz/${target}_fuzz" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/tests/fuzz/$target.dict" -artifact_prefix="$artifacts" -print_final_stats=1 \
    "$corpus" "$root/tests/fuzz/corpus/$target" 2>"$build_dir/$target.log" || {
    tail -n 60 "$build_dir/$target.log"
    echo "fuzz target $target failed; the input is in $artifacts"
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|Done)' "$build_dir/$target.log" || true
done
