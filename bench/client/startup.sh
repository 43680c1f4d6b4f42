#!/usr/bin/env bash
# Start-up against a browser window, interleaved run by run: from the exec to the first
# mapped window and to its first content (bench-first-window), for the client and for
# `chromium --app` showing the same landing content (bench/client/landing.html), both at
# 1280 x 860 and both warm (the client's caches and Chromium's profile made by a first,
# uncounted run). Then the client with nothing remembered of the OpenGL probe, and with
# the software renderer named outright. Needs an X display without a window manager
# (scripts/test-session's Xvfb).
#   bench/client/startup.sh [RUNS]   (scripts/bench client-startup)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
bin=${QUILLORA_BUILD_DIR:-build}/bin
runs=${1:-10}
chromium=$(bench/peer/setup.sh)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -e "s#FONTS_DIR#file://$root/.cache/fonts/poppins#" \
    -e "s#ICON_FONT#file:///usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf#" \
    bench/client/landing.html >"$tmp/landing.html"
# The client's own cache folder, so that the run neither uses nor changes the user's.
export XDG_CACHE_HOME=$tmp/cache
browser=("$chromium" --app="file://$tmp/landing.html" --window-size=1280,860 --window-position=0,0
  --user-data-dir="$tmp/profile" --no-first-run --no-default-browser-check --disable-sync
  --disable-background-networking --disable-component-update --disable-quic)
[[ $(id -u) -eq 0 ]] && browser+=(--no-sandbox) # Chromium will not start as root without it
first() { "$bin/bench-first-window" -- "$@" 2>/dev/null | tail -n 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
first "$bin/quillora" >/dev/null
first "${browser[@]}" >/dev/null
declare -A mapped content
record() { # name, "mapped_ms=… content_ms=…"
  local m c
  m=$(grep -oP 'mapped_ms=\K[-0-9.]+' <<<"$2") c=$(grep -oP 'content_ms=\K[-0-9.]+' <<<"$2")
  mapped[$1]+="$m " content[$1]+="$c "
  printf '  %-28s mapped %7.1f ms, content %7.1f ms\n' "$1" "$m" "$c"
}
for ((r = 1; r <= runs; ++r)); do
  echo "run $r"
  record client "$(first "$bin/quillora")"
  record chromium "$(first "${browser[@]}")"
  rm -f "$XDG_CACHE_HOME/Quillora/Quillora/opengl-probe.json"
  record "client, probe not remembered" "$(first "$bin/quillora")"
  record "client, software named" "$(QT_QUICK_BACKEND=software first "$bin/quillora")"
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "medians of $runs runs:"
for name in client chromium "client, probe not remembered" "client, software named"; do
  printf '  %-28s mapped %7.1f ms, content %7.1f ms\n' "$name" "$(median "${mapped[$name]}")" \
    "$(median "${content[$name]}")"
done
awk -v cm="$(median "${mapped[client]}")" -v pm="$(median "${mapped[chromium]}")" \
    -v cc="$(median "${content[client]}")" -v pc="$(median "${content[chromium]}")" \
    'BEGIN { printf "ratio chromium / client: %.1fx to the mapped window, %.1fx to content\n", pm / cm, pc / cc }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
