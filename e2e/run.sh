#!/usr/bin/env bash
# Runs end-to-end test files (default: all of tests/) against the program at $1 under a virtual
# X server of its own. Exits 77 (a skip for CTest) when a tool the suite needs is not installed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:?usage: e2e/run.sh PATH_TO_QUILLMARSH [TEST_FILE...]}")"
shift
# Test files are taken relative to the caller's folder, or else to e2e/.
files=()
for file in "$@"; do
    if [ -e "$file" ]; then files+=("$(realpath "$file")"); else files+=("$file"); fi
done

skip() {
    echo "e2e: skipped: $1 (scripts/setup.sh installs it)"
    exit 77
}
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v WebKitWebDriver >/dev/null || skip "WebKitWebDriver is not installed"
command -v node >/dev/null || skip "node is not installed"
[ -d "$here/node_modules/selenium-webdriver" ] || skip "e2e/node_modules is missing"

# Xvfb picks a free display itself and writes its number to the descriptor, so several suites
# can start at once without racing for a display.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "e2e: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$display_file")"

export QUILLMARSH_BIN="$program"
cd "$here"
[ ${#files[@]} -gt 0 ] || files=(tests/)
node --test --test-concurrency=1 "${files[@]}"
