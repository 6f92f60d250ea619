#!/usr/bin/env bash
# Installs the Debian packages that building and testing qeldb need, when a
# package is missing. Safe to run again.
set -euo pipefail

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev zlib1g-dev libtinyxml2-dev
          libsqlite3-dev libbenchmark-dev liblmdb-dev locales clang clang-format libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# The text tests run once under a Hungarian locale as well.
if ! locale -a 2>/dev/null | grep -qi '^hu_HU\.utf-\?8$'; then
  if [ -w /etc/locale.gen ] || [ -n "$sudo" ]; then
    echo "hu_HU.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null || true
  fi
fi
