#!/usr/bin/env bash
# Installs every system package the build and the tests need. Safe to run again: when all
# packages are present it only checks and returns.
set -euo pipefail

packages=(
    g++ make cmake pkg-config ca-certificates
    libsqlite3-dev nlohmann-json3-dev libfmt-dev libboost-dev
    libbrotli-dev libpng-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libsecret-1-dev gnome-keyring dbus dbus-daemon
    libzip-dev libdeflate-dev unzip sqlite3 libicu-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth dbus-x11 xdotool libx11-dev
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

# The interface (interface/) is built with Node 20 and npm. Debian's own nodejs is older; these
# machines bring Node 20, so Debian's is only the last resort.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: installing nodejs npm"
    $sudo apt-get install -y --no-install-recommends nodejs npm ||
        { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends nodejs npm; }
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] || echo "setup: the interface build needs Node 20.19 or later, found $(node --version)" >&2

# npm writes node_modules/.package-lock.json at every install, so a lock file newer than it
# means the installed packages are stale.
interface_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/interface"
if [ ! -f "$interface_dir/node_modules/.package-lock.json" ] ||
    [ "$interface_dir/package-lock.json" -nt "$interface_dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in interface/"
    (cd "$interface_dir" && npm ci --no-audit --no-fund)
fi

# The end-to-end tests (e2e/) drive the window with the npm selenium-webdriver client, which
# talks to Debian's WebKitWebDriver and downloads nothing.
e2e_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/e2e"
if [ ! -f "$e2e_dir/node_modules/.package-lock.json" ] ||
    [ "$e2e_dir/package-lock.json" -nt "$e2e_dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in e2e/"
    (cd "$e2e_dir" && npm ci --no-audit --no-fund)
fi

# The assistant endpoint's client test (tests/mcp-client) uses the official Model Context
# Protocol SDK, a test dependency only.
mcp_client_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/mcp-client"
if [ ! -f "$mcp_client_dir/node_modules/.package-lock.json" ] ||
    [ "$mcp_client_dir/package-lock.json" -nt "$mcp_client_dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in tests/mcp-client/"
    (cd "$mcp_client_dir" && npm ci --no-audit --no-fund)
fi
