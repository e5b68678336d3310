#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian 12's packages. Safe to run again.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-svg-dev libgl-dev libqcustomplot-dev
  libhidapi-dev libxlsxwriter-dev libqpdf-dev libxml2-dev libxslt1-dev libxml2-utils
  xvfb xauth poppler-utils qpdf socat unzip fonts-dejavu-core locales
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
