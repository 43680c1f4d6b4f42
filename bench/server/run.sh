#!/usr/bin/env bash
# Load benchmark of quillora-server on SQLite: seeds 100,000 entries of
# realistic length for one user, starts the server and measures with wrk
# the keyword search (1-, 2- and 3+-character keywords, Latin and Chinese,
# and their mix) and the entry pages. Figures go to docs/performance.md.
# QUILLORA_BENCH_ENTRIES and QUILLORA_BENCH_SECONDS shorten a trial run.
# QUILLORA_BENCH_DB names a database file to keep between runs (seeding takes
# minutes): it is seeded when missing and reused as it is otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/server/common.sh
. "$root/bench/server/common.sh"
bin=${QUILLORA_BIN_DIR:-$root/build/bin}
entries=${QUILLORA_BENCH_ENTRIES:-100000}
seconds=${QUILLORA_BENCH_SECONDS:-15}
work=$(mktemp -d /tmp/quillora-bench-server.XXXXXX)
db=${QUILLORA_BENCH_DB:-$work/db.sqlite3}
server_pid=""
stop_server() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

if [ -e "$db" ]; then
  echo "server bench: reusing the seeded database $db"
else
  echo "server bench: seeding $entries entries"
  "$bin/quillora-bench-seed" --database "sqlite:$db" --entries "$entries" --notebooks 50 \
    --email bench@example.com --password bench-password >"$work/seed.out"
  cat "$work/seed.out"
fi
echo "database size: $(du -h "$db" | cut -f1)"

start_server() { # extra server options...
  : >"$work/server.log"
  "$bin/quillora-server" --data-dir "$work" --database "sqlite:$db" --port 0 \
    --log-requests off --login-max-failures-per-address 0 "$@" 2>"$work/server.log" &
  server_pid=$!
  port=$(bench_port "$work/server.log")
  base="http://127.0.0.1:$port"
  token=$(bench_login "$base")
  export QUILLORA_BENCH_TOKEN="$token"
}
start_server

bench_paths "$work"

# A warm-up pass brings the database into the page cache, as in service.
QUILLORA_BENCH_PATHS="$work/mix.txt" wrk -t1 -c4 -d3s -s "$root/bench/server/load.lua" "$base" >/dev/null

run() { # name file connections
  local out
  out=$(QUILLORA_BENCH_PATHS="$2" wrk -t1 -c"$3" -d"${seconds}s" -s "$root/bench/server/load.lua" "$base")
  echo "$1 ($3 connections): $(grep RESULT <<<"$out" | sed 's/RESULT //')"
}
echo "== wrk, ${seconds}s per run; $(nproc) cores shared by the server (2 worker threads) and wrk"
echo "   load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in 2 8; do
  run "search, 1-character keywords" "$work/one.txt" $c
  run "search, 2-character keywords" "$work/two.txt" $c
  run "search, 3+-character keywords" "$work/three.txt" $c
  run "search, keyword mix" "$work/mix.txt" $c
  run "entry pages" "$work/pages.txt" $c
done

# Searches while the user writes: one entry added or deleted every second
# (each write makes the next search of every keyword look it up again). The
# writer deletes what it adds, so a reused database keeps its size.
writer() {
  while [ -e "$work/writing" ]; do
    id=$(curl -sf -X POST "$base/api/notebooks/entry/add" -H "x-auth-token: $token" \
      -H 'Content-Type: application/json' \
      -d '{"notebook_id":1,"api_name":"bench","prompt":"bench write","answer":"the matrix a 函数"}' |
      sed -n 's/.*"id":\([0-9]*\).*/\1/p' || true)
    sleep 1
    [ -n "$id" ] && curl -sf -o /dev/null -X DELETE "$base/api/notebooks/entry/$id" -H "x-auth-token: $token" || true
    sleep 1
  done
}
touch "$work/writing"
writer &
writer_pid=$!
run "search, keyword mix, one write per second" "$work/mix.txt" 2
rm -f "$work/writing"
wait "$writer_pid" || true

# The same searches with the result cache switched off: every request looks
# its keyword up in the index, as the first request after a write does.
stop_server
start_server --search-cache-mib 0
echo "== without the search result cache (--search-cache-mib 0)"
run "search, 1-character keywords, uncached" "$work/one.txt" 2
run "search, 2-character keywords, uncached" "$work/two.txt" 2
run "search, 3+-character keywords, uncached" "$work/three.txt" 2
run "search, keyword mix, uncached" "$work/mix.txt" 2
echo "   load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
