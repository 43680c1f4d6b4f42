#!/usr/bin/env bash
# Conversations on the client (scripts/bench client-conversations; also part of
# bench/client/run.sh): the dispatch of one prompt to thirteen models as bench-chat measures
# it, without and with recording into a kept conversation, in turns so that both see the same
# load; then opening a kept conversation of 100 turns x 13 answers and scrolling through its
# history, under the scene graph the client picks by itself and under OpenGL (llvmpipe).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
quiet() { "$@" 2> >(grep -v -e '^quillora: ' >&2); }
for _ in 1 2; do
  quiet "$bin/bench-chat" dispatch 15
  quiet "$bin/bench-chat" dispatch 15 recorded
done
quiet "$bin/bench-conversation" 10 40
QT_QUICK_BACKEND=rhi quiet "$bin/bench-conversation" 10 40
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
