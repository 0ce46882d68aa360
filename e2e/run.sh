#!/usr/bin/env bash
# Runs the end-to-end suite against the program at $1 under a virtual X server. Exits 77 (a
# skip for CTest) when a tool the suite needs is not installed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="${1:?usage: e2e/run.sh PATH_TO_QUILLMARSH}"

skip() {
    echo "e2e: skipped: $1 (scripts/setup.sh installs it)"
    exit 77
}
command -v xvfb-run >/dev/null || skip "xvfb-run is not installed"
command -v WebKitWebDriver >/dev/null || skip "WebKitWebDriver is not installed"
command -v node >/dev/null || skip "node is not installed"
[ -d "$here/node_modules/selenium-webdriver" ] || skip "e2e/node_modules is missing"

export QUILLMARSH_BIN="$program"
cd "$here"
exec xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 tests/
