#!/usr/bin/env bash
# Installs the system packages the build and the tests need on a fresh Debian 12 machine.
# Quick when everything is already there: apt-get runs only for what is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config make git
  libyaml-dev nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev libpugixml-dev
  libhowardhinnant-date-dev libfmt-dev
  python3.11-dev python3-pytest python3-pytest-timeout python3-botocore python3-jwt
  python3-cryptography python3-yaml
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-19 libclang-rt-19-dev  # fuzz targets: libFuzzer, and std::expected needs clang 19
  ca-certificates openssl curl jq procps
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The test stand-ins are npm packages. A machine may have Node.js from elsewhere than Debian (its
# npm then comes with it), so the programs are looked for, not the packages.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
