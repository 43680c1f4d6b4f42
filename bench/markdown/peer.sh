#!/usr/bin/env bash
# The 4 KB answer (bench/markdown/answers/physics_4k.md, chat view, 420 px) against the
# Chromium peer, interleaved round by round: ours is bench-markdown's BM_ParseAndLayout4k
# (parse + layout, the answer's text laid out before and new), the peer markdown-it +
# markdown-it-texmath + KaTeX 0.16 into the DOM of headless Chromium at 420 px
# (peer_answer.js). Prints each round and the ratios of the medians.
#   bench/markdown/peer.sh [ROUNDS]   (scripts/bench markdown-peer)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin
rounds=${1:-5}
chromium=$(bench/peer/setup.sh)
answer=bench/markdown/answers/physics_4k.md
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Chromium's helper processes take about a second to go after the browser is closed: each
# side is measured once the other's processes have gone.
settle() {
  for ((i = 0; i < 50; ++i)); do
    pgrep -f "$chromium" >/dev/null || return 0
    sleep 0.1
  done
}
ours_seen=() ours_new=() peer=()
for ((r = 1; r <= rounds; ++r)); do
  out=$(QT_QPA_PLATFORM=offscreen "$bin/bench-markdown" --benchmark_min_time=0.3 \
    --benchmark_filter='BM_ParseAndLayout4k/entry:0/' --benchmark_color=false 2>/dev/null)
  seen=$(awk '/entry:0\/new:0/ { print $2 }' <<<"$out")
  new=$(awk '/entry:0\/new:1/ { print $2 }' <<<"$out")
  line=$(node bench/markdown/peer_answer.js .cache/peer/node_modules "$chromium" "$answer" 200)
  settle
  p=$(grep -oP 'median \K[0-9.]+' <<<"$line")
  echo "round $r: ours ${seen} us (text laid out before), ${new} us (new text); peer ${p} us"
  ours_seen+=("$seen") ours_new+=("$new") peer+=("$p")
done
echo "$line"
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms=$(median "${ours_seen[@]}") mn=$(median "${ours_new[@]}") mp=$(median "${peer[@]}")
awk -v s="$ms" -v n="$mn" -v p="$mp" 'BEGIN {
  printf "medians: ours %.0f us (laid out before), %.0f us (new); peer %.0f us\n", s, n, p
  printf "ratio peer / ours: %.1fx (laid out before), %.1fx (new text)\n", p / s, p / n }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
