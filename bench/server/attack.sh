#!/usr/bin/env bash
# The attack suite (bench/server/attack.py) against the built server: bounded
# in connections and time, loopback only. Run by `scripts/bench server-attack`;
# figures go to docs/performance.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${QUILLORA_BIN_DIR:-$root/build/bin}
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
# Thousands of idle connections need as many files on both ends.
ulimit -n "$(ulimit -Hn)"
echo "== server attacks; $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$root/bench/server/attack.py" --bin "$bin/quillora-server" --postgres-bin "$pg_bin" "$@"
echo "   load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
