#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and sanitizers in build/fuzz and runs each for the
# given number of seconds (default 300), one after the other: `fuzz.sh [SECONDS] [TARGET...]`, all
# targets (tests/fuzz/<name>_fuzz.cc) when none is named. A crash, a leak, a sanitizer report or a
# broken property fails the run; the input that caused it is left in build/fuzz/artifacts/<name>/.
# New inputs found go to build/fuzz/corpus/<name>/; the committed seeds in tests/fuzz/corpus/<name>/
# are only read (every run starts by running them all, so a kept crash input is a regression test).
set -euo pipefail
python=${PYTHON:?"PYTHON must name the interpreter (the Makefile sets it)"}
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
build_dir="$root/build/fuzz"
clang_cxx=clang++-19
clang_c=clang-19

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*_fuzz.cc; do
    name=$(basename "$source" _fuzz.cc)
    targets+=("$name")
  done
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$clang_c" -DCMAKE_CXX_COMPILER="$clang_cxx" \
  -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_FUZZ=ON -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-4}" --target "${targets[@]/%/_fuzz}"

# The longest input each target is given: a manifest seed is a few kilobytes of real dbt output.
max_len() {
  case "$1" in
    dbt_manifest | fast_readers) echo 65536 ;;
    *) echo 8192 ;;
  esac
}

for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  options=(-max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10
    -rss_limit_mb=2048 -artifact_prefix="$artifacts" -print_final_stats=1)
  if [ -f "$root/tests/fuzz/$target.dict" ]; then
    options+=(-dict="$root/tests/fuzz/$target.dict")
  fi
  echo "== fuzzing $target for ${seconds}s"
  "$build_dir/tests/fuzz/${target}_fuzz" "${options[@]}" \
    "$corpus" "$root/tests/fuzz/corpus/$target" 2>"$build_dir/$target.log" || {
    tail -n 60 "$build_dir/$target.log"
    echo "fuzz target $target failed; the input is in $artifacts"
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|Done)' "$build_dir/$target.log" || true
done
