#!/usr/bin/env bash
# Answer rendering benchmarks: parse and layout speed, and the memory of a
# window with a card grid of 100 and 1,000 entry cards. Run by scripts/bench
# (inside scripts/test-session, which gives the X display).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin
"$bin/bench-markdown" --benchmark_min_time=1
# The client's own choice of scene graph (the software renderer where OpenGL
# draws on the CPU, as under Xvfb), then OpenGL regardless.
for backend in "" rhi; do
  for n in 100 1000; do
    QT_QUICK_BACKEND=$backend "$bin/bench-markdown-cards" "$n"
  done
done
