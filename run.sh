#!/usr/bin/env bash
# Builds and starts the product: the local server on SQLite (when built) and
# the desktop client. Closing the client's window stops the server it started.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup
cmake --preset default >/dev/null
cmake --build --preset default

server_pid=""
if [ -x build/bin/quillora-server ]; then
  build/bin/quillora-server --host 127.0.0.1 --port 8787 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
fi
build/bin/quillora
