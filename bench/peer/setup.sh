#!/usr/bin/env bash
# The Chromium peer of the answer and start-up comparisons: Debian's chromium (installed with
# apt-get when missing and this runs as root) and, under .cache/peer, the npm packages
# puppeteer-core, markdown-it, markdown-it-texmath and katex 0.16. Prints the chromium to use.
# Sourced or run by bench/markdown/peer.sh and bench/client/startup.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
chromium=${QUILLORA_PEER_CHROMIUM:-$(command -v chromium || true)}
if [[ -z $chromium ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "bench/peer/setup.sh: chromium is not installed (apt-get install chromium)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium >/dev/null
  chromium=$(command -v chromium)
fi
cache=$root/.cache/peer
if [[ ! -d $cache/node_modules/puppeteer-core || ! -d $cache/node_modules/markdown-it-texmath ]]; then
  mkdir -p "$cache"
  [[ -f $cache/package.json ]] || echo '{"name":"quillora-bench-peer","private":true}' >"$cache/package.json"
  # puppeteer-core drives the installed chromium; it downloads no browser of its own.
  (cd "$cache" && npm install --no-audit --no-fund --silent \
    puppeteer-core markdown-it markdown-it-texmath katex@0.16)
fi
echo "$chromium"
