#!/usr/bin/env bash
# The compare view (scripts/bench client-compare; also part of bench/client/run.sh): thirteen
# streams at 30 pieces a second for 20 s with the thirteen columns open and, as the baseline,
# with the single live view; then opening a finished turn of thirteen 4 KB answers. Under the
# scene graph the client picks by itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
quiet() { "$@" 2> >(grep -v -e '^quillora: ' >&2); }
quiet "$bin/bench-compare" stream compare 20 30
quiet "$bin/bench-compare" stream live 20 30
quiet "$bin/bench-compare" open 10
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
