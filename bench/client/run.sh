#!/usr/bin/env bash
# Chat benchmarks: live answers (thirteen streams, live view open), the compare view, kept
# conversations, typing into a long answer on the record screen, the dispatch
# of one prompt to thirteen models whose replies
# take 50..650 ms, the client's time per answer from the reply to the drawn
# card, and the memory of the chat window with 100 answer cards, under the
# OpenGL scene graph (QT_QUICK_BACKEND=rhi: Mesa llvmpipe in Xvfb) and the
# software one, which the client picks by itself where OpenGL draws on the CPU. Run by
# scripts/bench (inside scripts/test-session, which gives the X display and the
# keyring).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Live answers: thirteen streams at 30 pieces a second for 20 s, live view open, under
# the scene graph the client picks by itself.
"$bin/bench-live" 20 30 2> >(grep -v -e '^quillora: ' >&2)
# The compare view: thirteen columns streaming, and opening a finished turn.
bench/client/compare.sh
# Conversations: the dispatch recorded or not, opening a long conversation, scrolling it.
bench/client/conversations.sh
# Typing into a 190 KB answer on the record screen.
for backend in rhi software; do
  QT_QUICK_BACKEND=$backend "$bin/bench-record-edit" 20
done
# The client's debug lines (one per dispatch) are not part of the figures.
quiet() { "$@" 2> >(grep -v -e '^quillora: --@--messages=' >&2); }
QT_QUICK_BACKEND=rhi quiet "$bin/bench-chat" dispatch 15
QT_QUICK_BACKEND=software quiet "$bin/bench-chat" dispatch 15
for backend in rhi software; do
  for scene in window material_window; do
    QT_QUICK_BACKEND=$backend "$bin/bench-chat" scene "bench/client/scenes/$scene.qml"
  done
  for n in 0 100; do
    QT_QUICK_BACKEND=$backend quiet "$bin/bench-chat" memory "$n"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
