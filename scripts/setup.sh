#!/usr/bin/env bash
# Installs every system package the build and the tests need. Safe to run again: when all
# packages are present it only checks and returns.
set -euo pipefail

packages=(
    g++ make cmake pkg-config ca-certificates
    libsqlite3-dev nlohmann-json3-dev libfmt-dev
    libgtest-dev libgmock-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    echo "setup: installing ${missing[*]}"
    if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
        $sudo apt-get update
        $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
fi
