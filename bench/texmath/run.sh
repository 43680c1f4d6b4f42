#!/usr/bin/env bash
# Speed of texmath (parse + layout per formula, first formula with font load)
# and of KaTeX's renderToString on the same corpus. Run by scripts/bench after
# the default build; QUILLORA_BUILD_DIR picks another build tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUILLORA_BUILD_DIR:-build}
corpus=bench/texmath/corpus.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "-- texmath: Google Benchmark, glyph metrics warm, no laid-out-formula cache"
"$build/bin/bench-texmath" --corpus="$corpus" --benchmark_min_time=0.05 \
  --benchmark_color=false | tee "$tmp/texmath.txt"

echo "-- texmath-render --batch (median of 9 runs per formula)"
"$build/bin/texmath-render" --batch "$corpus" --repeat 9 | tail -n 1

echo "-- KaTeX renderToString, display mode, same corpus"
cache=.cache/katex
if [[ ! -d $cache/node_modules/katex ]]; then
  mkdir -p "$cache"
  [[ -f $cache/package.json ]] || echo '{"name":"texmath-bench-katex","private":true}' >"$cache/package.json"
  (cd "$cache" && npm install --no-audit --no-fund --silent katex@0.16)
fi
node bench/texmath/katex_bench.js "$cache/node_modules" "$corpus" | tee "$tmp/katex.txt"

tm_med=$(grep -oP '^texmath: \d+ formulas.* median \K[0-9.]+' "$tmp/texmath.txt")
tm_p99=$(grep -oP '^texmath: \d+ formulas.* p99 \K[0-9.]+' "$tmp/texmath.txt")
kx_med=$(grep -oP '^katex .* formulas.* median \K[0-9.]+' "$tmp/katex.txt")
kx_p99=$(grep -oP '^katex .* formulas.* p99 \K[0-9.]+' "$tmp/katex.txt")
awk -v a="$kx_med" -v b="$tm_med" -v c="$kx_p99" -v d="$tm_p99" \
  'BEGIN { printf "-- ratio KaTeX / texmath: median %.1fx, p99 %.1fx\n", a / b, c / d }' 
