#!/usr/bin/env bash
# Builds everything and runs every test inside one Xvfb display, one D-Bus
# session with an unlocked keyring and one throw-away PostgreSQL cluster.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup
cmake --preset default >/dev/null
cmake --build --preset default
exec scripts/test-session ctest --preset default -j2 "$@"
