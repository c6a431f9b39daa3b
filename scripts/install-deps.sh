#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format
  libboost1.81-dev libnghttp2-dev libtomlplusplus-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libisal-dev zlib1g-dev libdeflate-dev
  clang-15 libfuzzer-15-dev
  curl nghttp2-client prometheus wrk iproute2 libcap2-bin procps python3 tshark
  python3-protobuf protobuf-compiler libprotobuf-dev
  dpkg-dev file lintian systemd groff-base man-db strace
  prometheus-alertmanager victoria-metrics nftables
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
