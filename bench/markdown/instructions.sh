#!/usr/bin/env bash
# Instructions per parse + layout of the 4 KB answer (chat and entry view; laid out before,
# so that its text comes from the laid-out-text cache, and new: that cache emptied before
# each round; formulas and glyph metrics warm in both), counted by callgrind: independent of
# the machine's load, unlike times. Prints the count per round and the part of it spent
# inside QTextLayout; with PROFILE_DIR set, keeps callgrind's files there for
# callgrind_annotate.
#   bench/markdown/instructions.sh [ROUNDS]   (scripts/bench markdown-instructions)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin/bench-markdown-instructions
rounds=${1:-20}
out=${PROFILE_DIR:-$(mktemp -d)}
mkdir -p "$out"
for view in chat entry; do
  for kind in seen new; do
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --toggle-collect='*countedRounds*' \
      --callgrind-out-file="$out/callgrind.$view.$kind" "$bin" "$view" "$rounds" "$kind" \
      >/dev/null 2>"$out/log.$view.$kind"
    total=$(grep -oP '^summary: \K[0-9]+' "$out/callgrind.$view.$kind")
    awk -v t="$total" -v r="$rounds" -v v="$view" -v k="$kind" 'BEGIN {
      printf "4 KB answer, %s view, %s text: %.2f M instructions per parse + layout\n", v, k, t / r / 1e6 }'
    # What Qt's text layout takes of it (line breaking with shaping, itemising, formats),
    # which no change around it can save.
    callgrind_annotate --inclusive=yes --auto=no "$out/callgrind.$view.$kind" 2>/dev/null |
      awk -v t="$total" -v r="$rounds" '
        /QTextLine::setLineWidth\(|QTextLayout::beginLayout\(|QTextLayout::setFormats\(/ {
          gsub(",", "", $1); q += $1 }
        END { printf "  of which inside QTextLayout: %.2f M (%.0f %%)\n", q / r / 1e6, 100 * q / t }'
  done
done
[ -n "${PROFILE_DIR:-}" ] || rm -rf "$out"
