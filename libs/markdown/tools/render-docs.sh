#!/usr/bin/env bash
# Draws the example answers of docs/rendering/ with quillora-render-answer:
# chat-*.md in the chat answer view, entry-*.md in the entry answer view (at
# about the width of a card), each into a PNG beside it.
# Usage: libs/markdown/tools/render-docs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../../.."
bin=${1:-build}/bin/quillora-render-answer
for f in docs/rendering/chat-*.md; do
  "$bin" --view chat --width 560 --scale 2 "$f" "${f%.md}.png"
done
for f in docs/rendering/entry-*.md; do
  "$bin" --view entry --width 320 --scale 2 "$f" "${f%.md}.png"
done
