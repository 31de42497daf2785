#!/usr/bin/env bash
# Installs the system packages of the project on a fresh Debian 12 machine:
#   install-deps.sh          what the module needs and what the tests add (make test)
#   install-deps.sh module   what building the module and running the demo need (make demo)
# Quick when everything is already there: apt-get runs only for what is missing.
set -euo pipefail

# Building the module: the compiler and build tools, the libraries it links, Python's headers.
# Node.js (below) runs the demo's duckdb program, which npm fetches over HTTPS.
module_packages=(
  g++ cmake ninja-build pkg-config make
  libyaml-dev nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev
  libpugixml-dev libhowardhinnant-date-dev libfmt-dev
  python3.11-dev
  ca-certificates
)

# What the tests, the fuzz targets and the benchmarks add.
test_packages=(
  ccache git
  python3-pytest python3-pytest-timeout python3-botocore python3-jwt python3-cryptography
  python3-yaml
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-19 libclang-rt-19-dev  # fuzz targets: libFuzzer, and std::expected needs clang 19
  openssl curl jq procps
  clang-format  # make format, make format-check
)

case "${1:-all}" in
  module) packages=("${module_packages[@]}") ;;
  all) packages=("${module_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [module|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The demo's duckdb program and the test stand-ins are npm packages. A machine may have Node.js
# from elsewhere than Debian (its npm then comes with it), so the programs are looked for, not
# the packages.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
